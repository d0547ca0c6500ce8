// SPDX-License-Identifier: MIT
// Empty: the program exists to build the precompiled GoogleTest header that
// every test program reuses (cmake/VigilTesting.cmake says why it is a
// program of its own).

#!/bin/sh
# Start script of the demo application: vigild runs it once at boot.
exec "$VIGIL_BUILD/bin/fosk" >>/sim/fosk.out 2>&1

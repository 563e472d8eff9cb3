#!/bin/sh
# Runs a program of the i386 cross build: under qemu-i386, or natively where
# KVSAVE_NATIVE_I386=1 (the kernel of an x86-64 host runs i386 programs, with
# the CPU's own x87 rather than qemu's).
if [ "${KVSAVE_NATIVE_I386:-}" = 1 ]; then
  exec "$@"
fi
exec qemu-i386 "$@"

# shellcheck shell=bash
# Sourced by the checks that drive a program in a pseudo-terminal, which a
# build chroot without devpts at /dev/pts lacks.
#   pty_missing      prints why no pty can be opened here; false where one can
#   without_pty WHY  reports the part left out: with CI=true a failure
#                    (failures+1), else a skip (skipped=1, exit 77 at the end)
# shellcheck disable=SC2034 # read by the script that sources this
skipped=0

pty_missing() {
  local problem
  problem=$(script -qec true /dev/null </dev/null 2>&1 >/dev/null) && return 1
  echo "needs a pty: ${problem:-script(1) could not open one}"
}

without_pty() {
  if [ "${CI:-}" = true ]; then
    echo "$1 (CI=true: a missing pty is a failure there)"
    failures=$((failures + 1))
  else
    echo "$1"
    # shellcheck disable=SC2034
    skipped=1
  fi
}

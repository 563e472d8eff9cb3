# shellcheck shell=bash
# Debian package names for the scripts (sourced, not run). A name counts as
# installed when its package is, or any installed package provides it: since
# Debian 13 the libraries of the 64-bit time transition carry a t64 name
# (libasound2t64) and provide the old one (libasound2). apt is asked for the
# name the release has.
#   kv_installed NAME[:ARCH]      true when installed or provided
#   kv_release_name NAME[:ARCH]   NAMEt64[:ARCH] where apt knows that package, else NAME[:ARCH]

# Every name the installed packages answer to, as NAME:ARCH, one a line: each
# package's own and those it provides ("all" for Architecture: all).
kv_installed_names() {
  dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Architecture}\t${Provides}\n' 2>/dev/null |
    awk -F'\t' '$1 ~ /^ii/ {
      print $2 ":" $3
      count = split($4, provided, ",")
      for (i = 1; i <= count; i++) {
        name = provided[i]
        sub(/^ +/, "", name)
        sub(/[ (:].*/, "", name)
        if (name != "") print name ":" $3
      }
    }'
}

kv_installed() {
  local name=${1%%:*} arch
  arch=${1#"$name"}
  arch=${arch#:}
  [ -n "$arch" ] || arch=$(dpkg --print-architecture)
  [ -n "${kv_installed_cache:-}" ] || kv_installed_cache=$(kv_installed_names)
  grep -qxF -e "$name:$arch" -e "$name:all" <<<"$kv_installed_cache"
}

kv_release_name() {
  local name=${1%%:*} qualifier candidate
  qualifier=${1#"$name"}
  case $name in
    *t64) ;;
    *)
      # Read whole (grep -q would end the pipe early, a failure under pipefail).
      candidate=$(apt-cache policy "${name}t64$qualifier" 2>/dev/null | sed -n 's/^ *Candidate: //p')
      case $candidate in '' | '(none)') ;; *) name+=t64 ;; esac
      ;;
  esac
  echo "$name$qualifier"
}

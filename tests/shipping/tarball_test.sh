#!/usr/bin/env bash
# The release tarball where no C++ run-time is installed: unpacked by a normal
# user in a Debian 12 root of the essential packages only (mmdebstrap
# --variant=essential, which has no libstdc++6), installed with its install.sh
# into ~/.local, an editing session and a refused write there, then install.sh
# --uninstall, after which the user's home and /tmp hold exactly what they held
# before. On this machine, its tone through ALSA (a capture file).
#   tests/shipping/tarball_test.sh [TARBALL]   (default: this version's tarball
#                                               of the build machine's
#                                               architecture in dist/, built
#                                               by scripts/tarball.sh if missing)
# Needs root (chroot) and, the first time, the Debian mirror: the root is made
# once and kept in ${KVSAVE_CACHE:-~/.cache/kvsave}. Without root it is skipped
# (status 77). Not a CTest test: it needs root and the network.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
if [ "$(id -u)" -ne 0 ]; then
  echo "needs root: the test runs the tarball in a chroot"
  exit 77
fi

arch=$(dpkg --print-architecture)
version=$(sed -n 's/^project(kvsave VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
tarball=${1:-dist/kvsave-$version-linux-$arch.tar.gz}
[ -f "$tarball" ] || scripts/tarball.sh
tarball=$(realpath "$tarball")
name=$(basename "$tarball" .tar.gz)
driver=$source_dir/tests/shipping/pty_edit.py
command -v python3 >/dev/null || { echo "python3 is missing: it drives the editing sessions"; exit 1; }

# The savegame and the oracle: this checkout's program, on the same keys.
scripts/deps.sh build >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target kvsave make_savegame >/dev/null
keys='900000\r5000\r\r1e4\r'

cache=${KVSAVE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kvsave}
base=$cache/bookworm-essential-$arch.tar
if [ ! -f "$base" ]; then
  scripts/deps.sh build >/dev/null
  command -v mmdebstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null
  mkdir -p "$cache"
  echo "== making the Debian 12 root of the essential packages (once): $base"
  mmdebstrap --quiet --variant=essential --architectures="$arch" bookworm "$base.new.tar"
  mv "$base.new.tar" "$base"
fi

work=$(mktemp -d)
chmod 755 "$work"
system=$work/root
cleanup() {
  if mountpoint -q "$system/proc"; then umount "$system/proc"; fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir "$system"
tar -xf "$base" -C "$system"
# The editor reads its own process's entries (the directory check).
mount -t proc proc "$system/proc"
if find "$system" -name 'libstdc++.so*' | grep -q .; then
  echo "FAIL: the root has a C++ run-time: $(find "$system" -name 'libstdc++.so*')"
  exit 1
fi
for node in null:1:3 tty:5:0; do
  IFS=: read -r dev major minor <<<"$node"
  [ -c "$system/dev/$dev" ] || mknod -m 666 "$system/dev/$dev" c "$major" "$minor"
done

# A normal user of that system, with the tarball and two savegame folders.
player_id=4242
echo "player:x:$player_id:$player_id::/home/player:/bin/sh" >>"$system/etc/passwd"
echo "player:x:$player_id:" >>"$system/etc/group"
home=$system/home/player
mkdir -p "$home/saves" "$home/read-only"
build/make_savegame "$home/saves/save2.sav"
cp "$home/saves/save2.sav" "$home/read-only/save2.sav"
cp "$tarball" "$home/"
chown -R "$player_id:$player_id" "$home"
chmod 444 "$home/read-only/save2.sav"

# The start of a command in the root as the player, with a player's settings.
chroot_run=(env -i HOME=/home/player PATH=/home/player/.local/bin:/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8
  "$(command -v chroot)" "$system" setpriv "--reuid=$player_id" "--regid=$player_id" --clear-groups --)
# Runs the shell command $1 in the root as the player, in the home.
as_player() {
  "${chroot_run[@]}" /bin/sh -c "cd && $1"
}
# The user's files and /tmp: type, mode, owner and path of each.
listing() {
  (cd "$system" && find home/player tmp -printf '%y %m %U %p\n' | LC_ALL=C sort)
}

as_player "tar -xzf $name.tar.gz"
before=$(listing)
echo "== install.sh as the player"
as_player "$name/install.sh"
installed=$(sed 's/^[0-9a-f]*  //' "$home/.local/share/kvsave/installed-files" | LC_ALL=C sort)
expected='bin/kvsave
share/bash-completion/completions/kvsave
share/doc/kvsave/README.md
share/doc/kvsave/copyright
share/kvsave/install.sh
share/man/man1/kvsave.1
share/zsh/site-functions/_kvsave'
[ "$installed" = "$expected" ] || { echo "FAIL: installed $installed"; exit 1; }
as_player "cd ~/.local && sha256sum -c --quiet share/kvsave/installed-files"
[ "$(as_player 'command -v kvsave')" = /home/player/.local/bin/kvsave ] || { echo "FAIL: kvsave not on PATH"; exit 1; }
as_player "kvsave --version" | head -n 1
as_player "kvsave --help >/dev/null"
as_player "bash -c '. ~/.local/share/bash-completion/completions/kvsave && complete -p kvsave'"
echo "ok: installed the $(wc -l <<<"$installed") files; kvsave on PATH, --version, --help, the bash completion"

echo "== an editing session as the player, and a write the file refuses"
python3 "$driver" "$keys" "${chroot_run[@]}" /bin/sh -c 'cd ~/saves && exec ~/.local/bin/kvsave 000 save2.sav'
python3 "$driver" --status 75 --text "Error 75" '5000\r' \
  "${chroot_run[@]}" /bin/sh -c 'cd ~/read-only && exec ~/.local/bin/kvsave 000 save2.sav'
# The same keys through this checkout's program on the same savegame.
mkdir "$work/oracle"
build/make_savegame "$work/oracle/save2.sav"
(cd "$work/oracle" && python3 "$driver" "$keys" env -i HOME="$work" TERM=xterm-256color LANG=C.UTF-8 \
  "$source_dir/build/kvsave" 000 save2.sav >/dev/null)
cmp "$work/oracle/save2.sav" "$home/saves/save2.sav"
build/make_savegame "$work/fresh.sav"
cmp "$work/fresh.sav" "$home/read-only/save2.sav"
echo "ok: the savegame holds what this checkout's program writes; the read-only one is unchanged"

echo "== install.sh --uninstall as the player"
as_player "/home/player/.local/share/kvsave/install.sh --uninstall"
after=$(listing)
if [ "$before" != "$after" ]; then
  echo "FAIL: the uninstall left the home and /tmp changed:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
echo "ok: after the uninstall the home and /tmp hold the same $(wc -l <<<"$after") entries as before the install"

# The tone on this machine through ALSA (its file plugin), from the tarball's
# program: libasound and its plugins loaded beside the linked-in C++ run-time.
if [ -e /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/libasound.so.2 ]; then
  echo "== the tone through ALSA"
  mkdir -p "$work/host/alsa" "$work/host/saves"
  tar -xzf "$tarball" -C "$work/host"
  printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n  format "wav"\n}\n' \
    "$work/host/tone.wav" >"$work/host/alsa/asoundrc"
  build/make_savegame "$work/host/saves/save2.sav"
  (cd "$work/host/saves" && python3 "$driver" "$keys" env -i HOME="$work/host" XDG_CONFIG_HOME="$work/host" \
    TERM=xterm-256color LANG=C.UTF-8 "$work/host/$name/bin/kvsave" 000 save2.sav)
  samples=$(($(stat -c %s "$work/host/tone.wav") - 44))
  [ "$samples" -gt 0 ] || { echo "FAIL: no tone in the ALSA capture"; exit 1; }
  echo "ok: the rejected gold amount's tone: $samples bytes of samples through ALSA"
else
  echo "note: no libasound here: the ALSA tone is not checked"
fi
echo "tarball test passed: $name"

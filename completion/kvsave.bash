# bash completion for kvsave(1): installed as
# share/bash-completion/completions/kvsave, loaded on the first Tab after kvsave.
#
#   kvsave <Tab>        the level offsets 000 and 020 (--help, --list, --version after -)
#   kvsave 000 <Tab>    the savegames of the current directory
#   kvsave --list <Tab> the level offsets again
#
# A savegame is offered when the editor's start-up check would accept it: a
# regular file of the current directory, not hidden, whose name has none of
# / \ : * ? and no blank at either end, is in code page 437 and keeps the
# command line within 127 characters. A symbolic link counts only when every
# link on the way to the regular file it leads to is the effective user's,
# root's or that file's owner's; an owner the user namespace cannot map counts
# for nobody; a file of two names counts only where fs.protected_hardlinks is 1
# or no other user may write its folder. The typed prefix matches whatever its
# case, folded as the editor folds names, and each name is offered as it is
# stored.

# The code page's glyphs of the bytes 01h to 1Fh, in that order, and of 7Fh
# (⌂): the editor reads them as those bytes, iconv's CP437 knows the bytes as
# control codes only.
_kvsave_glyphs=(☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼ ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼)

# REPLY: the name $1 as the code page 437 bytes the editor compares. A name that
# is UTF-8 is converted; one that is not is taken byte for byte, as the editor
# takes it. Fails for a UTF-8 name with a character outside the code page,
# which the editor reads as "?" and so never finds.
_kvsave_cp437() {
  local LC_ALL=C
  REPLY=$1
  [[ $1 == *[$'\x80'-$'\xff']* ]] || return 0
  local converted glyphs=$1 byte i
  for i in "${!_kvsave_glyphs[@]}"; do
    printf -v byte "\\x$(printf %02x $((i + 1)))"
    glyphs=${glyphs//"${_kvsave_glyphs[i]}"/$byte}
  done
  glyphs=${glyphs//⌂/$'\x7f'}
  if converted=$(printf %s "$glyphs" | iconv -f UTF-8 -t CP437 2>/dev/null && printf x); then
    REPLY=${converted%x}
    return 0
  fi
  # Valid UTF-8 that the code page cannot hold, or no UTF-8 at all.
  ! printf %s "$1" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1
}

# REPLY: code page 437 bytes $1 in capitals: a to z, and the seven accented
# small letters that have a capital in the code page (ä ö ü é ñ å ç).
_kvsave_fold() {
  local LC_ALL=C
  local s=${1^^}
  s=${s//$'\x84'/$'\x8e'} s=${s//$'\x94'/$'\x99'} s=${s//$'\x81'/$'\x9a'}
  s=${s//$'\x82'/$'\x90'} s=${s//$'\xa4'/$'\xa5'} s=${s//$'\x86'/$'\x8f'}
  s=${s//$'\x87'/$'\x80'}
  REPLY=$s
}

# REPLY: the owner that this user namespace shows for every id it does not
# map: the overflow id where it lies outside every range of uid_map (65534,
# and no range, where /proc cannot say); empty where the overflow id is mapped.
_kvsave_unmapped_owner() {
  local overflow first outside count extra mapped=0
  { read -r overflow </proc/sys/kernel/overflowuid; } 2>/dev/null || overflow=
  [[ $overflow =~ ^[0-9]+$ ]] || overflow=65534
  REPLY=$overflow
  [[ -r /proc/self/uid_map ]] || return 0
  while read -r first outside count extra; do
    [[ -n $first ]] || continue
    if ! [[ $first =~ ^[0-9]+$ && $outside =~ ^[0-9]+$ && $count =~ ^[0-9]+$ && -z $extra ]]; then
      mapped=0
      break
    fi
    ((overflow >= first && overflow - first < count)) && mapped=1
  done </proc/self/uid_map
  ((mapped)) && REPLY=
  return 0
}

# Puts the entries of the link text $1 on the caller's stack pending, the
# first on top; a text that ends in "/" asks for a folder (a last entry ".").
_kvsave_push_entries() {
  local text=$1 entry i
  local -a entries=()
  while [[ -n $text ]]; do
    entry=${text%%/*}
    if [[ $text == */* ]]; then text=${text#*/}; else text=; fi
    [[ -n $entry ]] && entries+=("$entry")
  done
  ((${#entries[@]})) && [[ $1 == */ ]] && entries+=(.)
  for ((i = ${#entries[@]} - 1; i >= 0; i--)); do pending+=("${entries[i]}"); done
}

# True when the directory entry $1 of the physical folder $2 is a file the
# editor would open, by the editor's rules: the name is walked an entry at a
# time as the kernel follows it, each link's text from the folder the link
# stands in; every link on the way (at most 40) must be the effective user's,
# root's or the final regular file's owner's, and the name must still lead to
# that file. $_kvsave_nobody owns nothing; $_kvsave_hardlinks_protected says
# whether a file of two names counts in a folder others may write.
_kvsave_plain_file() {
  local at=$2 next text owner info folder links=0 found=0
  local -a pending=("$1") owners=()
  while ((${#pending[@]})); do
    next=${pending[-1]}
    unset 'pending[-1]'
    case $next in
      .) next=$at ;;
      ..)
        next=${at%/*}
        next=${next:-/}
        ;;
      *) next=${at%/}/$next ;;
    esac
    if [[ -L $next ]]; then
      ((++links <= 40)) || return 1
      owner=$(command stat -c %u -- "$next" 2>/dev/null) || return 1
      text=$(command readlink -- "$next" && printf x) || return 1
      text=${text%$'\n'x}
      [[ -n $text ]] || return 1
      owners+=("$owner")
      [[ $text == /* ]] && at=/
      _kvsave_push_entries "$text"
    elif ((${#pending[@]})); then
      [[ -d $next ]] || return 1
      at=$next
    else
      [[ -f $next ]] || return 1
      found=1
    fi
  done
  ((found)) || return 1
  info=$(command stat -c '%u %h %d:%i' -- "$next" 2>/dev/null) || return 1
  read -r owner links info <<<"$info"
  for text in "${owners[@]}"; do
    [[ $text != "$_kvsave_nobody" && ($text == "$EUID" || $text == 0 || $text == "$owner") ]] || return 1
  done
  if ((links > 1)) && ! ((_kvsave_hardlinks_protected)); then
    folder=$(command stat -c '%a %u' -- "$at" 2>/dev/null) || return 1
    read -r text owner <<<"$folder"
    ((8#$text & 8#022)) && return 1
    [[ $owner == "$EUID" && $owner != "$_kvsave_nobody" ]] || return 1
  fi
  ((${#owners[@]})) || return 0
  [[ $(command stat -L -c %d:%i -- "$1" 2>/dev/null) == "$info" ]]
}

# The stored names of the current directory that the prefix $1 (as typed,
# quotes and backslashes still in it) begins, into COMPREPLY.
_kvsave_savegames() {
  local LC_ALL=C
  local typed=${1//\\/}
  [[ $typed == [\"\']* ]] && typed=${typed:1}
  COMPREPLY=()
  _kvsave_cp437 "$typed" || return 0
  _kvsave_fold "$REPLY"
  local prefix=$REPLY name folder _kvsave_nobody _kvsave_hardlinks_protected=0 setting=
  folder=$(builtin pwd -P) || return 0
  _kvsave_unmapped_owner
  _kvsave_nobody=$REPLY
  { read -r setting </proc/sys/fs/protected_hardlinks; } 2>/dev/null
  [[ $setting == 1 ]] && _kvsave_hardlinks_protected=1
  local -a names=(*)
  for name in "${names[@]}"; do
    [[ $name == .* || $name == *[/\\:*?]* || $name == ' '* || $name == *' ' ]] && continue
    _kvsave_cp437 "$name" || continue
    ((${#REPLY} <= 123)) || continue
    _kvsave_fold "$REPLY"
    [[ $REPLY == "$prefix"* ]] || continue
    _kvsave_plain_file "$name" "$folder" && COMPREPLY+=("$name")
  done
  return 0
}

_kvsave() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
  case $COMP_CWORD in
    1)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--help --list --version' -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W '000 020' -- "$cur")
      fi
      ;;
    2)
      if [[ ${COMP_WORDS[1]} == --list ]]; then
        mapfile -t COMPREPLY < <(compgen -W '000 020' -- "$cur")
        return 0
      fi
      compopt -o filenames 2>/dev/null || true
      # An empty directory gives no names, whatever the user's glob options.
      local globbing REPLY
      globbing=$(shopt -p nullglob failglob) || true
      shopt -s nullglob
      shopt -u failglob
      _kvsave_savegames "$cur"
      eval "$globbing"
      ;;
  esac
  return 0
}

complete -F _kvsave kvsave

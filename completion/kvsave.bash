# bash completion for kvsave(1): installed as
# share/bash-completion/completions/kvsave, loaded on the first Tab after kvsave.
#
#   kvsave <Tab>        the level offsets 000 and 020 (--help, --version after -)
#   kvsave 000 <Tab>    the savegames of the current directory
#
# A savegame is offered when the editor's start-up check would accept it: a
# regular file of the current directory, not hidden, whose name has none of
# / \ : * ? and no blank at either end, is in code page 437 and keeps the
# command line within 127 characters. A symbolic link counts only when it
# belongs to the effective user or to the owner of the file it leads to. The
# typed prefix matches whatever its case, folded as the editor folds names, and
# each name is offered as it is stored.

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

# True when the directory entry $1 is a regular file the editor would open: a
# plain file, or a link to one that the effective user or the file's owner made.
_kvsave_plain_file() {
  [[ -f $1 ]] || return 1
  [[ -L $1 ]] || return 0
  local link_owner target_owner
  link_owner=$(command stat -c %u -- "$1" 2>/dev/null) || return 1
  target_owner=$(command stat -L -c %u -- "$1" 2>/dev/null) || return 1
  [[ $link_owner == "$EUID" || $link_owner == "$target_owner" ]]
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
  local prefix=$REPLY name
  local -a names=(*)
  for name in "${names[@]}"; do
    [[ $name == .* || $name == *[/\\:*?]* || $name == ' '* || $name == *' ' ]] && continue
    _kvsave_cp437 "$name" || continue
    ((${#REPLY} <= 123)) || continue
    _kvsave_fold "$REPLY"
    [[ $REPLY == "$prefix"* ]] || continue
    _kvsave_plain_file "$name" && COMPREPLY+=("$name")
  done
  return 0
}

_kvsave() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
  case $COMP_CWORD in
    1)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--help --version' -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W '000 020' -- "$cur")
      fi
      ;;
    2)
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

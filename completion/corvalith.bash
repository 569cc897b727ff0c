# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# bash completion for corvalith: the options after a "-", file names for the
# inputs, for the output of -o and for the map of --map, the names that
# --format, --place, --crc and --output-format take, the kinds of --set, and
# nothing for the other values (-d, -b, --fill, --at, --origin, --crop,
# --banks, --record-size, --interleave and what follows a --crc name or a
# --set kind), which are no file names. After "--" every word is an input.
_corvalith() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]:-} i
  # bash splits "--fill=FF" at the "=": the value follows a word "=".
  local valued= # the word is the value after a "="
  if [[ $cur == = ]]; then
    cur=
    valued=1
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]:-}
    valued=1
  fi
  COMPREPLY=()
  local after_options=
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then after_options=1; fi
  done
  if [[ -z $after_options ]]; then
    # bash also splits at ":", which before "--" only a --crc range
    # (crc32@7FFC:0-7FFC) and a --set text's size (text:10@7FE0=V1.2) follow.
    if [[ $cur == : || $prev == : ]]; then
      return
    fi
    # A --set value follows the "=" after KIND@ADDR.
    if [[ -n $valued && $prev == *@* ]]; then
      return
    fi
    case $prev in
    --format)
      mapfile -t COMPREPLY < <(compgen -W 'auto ihx intel srec raw' -- "$cur")
      return
      ;;
    --place)
      mapfile -t COMPREPLY < <(compgen -W 'append address' -- "$cur")
      return
      ;;
    --crc)
      mapfile -t COMPREPLY < <(compgen -W 'crc16-xmodem crc16-ccitt-false crc16-arc
        crc16-modbus crc32 crc32-mpeg2 sum8 sum8-neg sum16' -- "$cur")
      if [[ ${#COMPREPLY[@]} -eq 1 ]]; then
        compopt -o nospace # the "@" follows the name
      fi
      return
      ;;
    --set)
      mapfile -t COMPREPLY < <(compgen -W 'u8 le16 be16 le32 be32 bytes text:' -- "$cur")
      if [[ ${#COMPREPLY[@]} -eq 1 ]]; then
        compopt -o nospace # the "@", or a text's size, follows the kind
      fi
      return
      ;;
    --output-format)
      mapfile -t COMPREPLY < <(compgen -W 'binary intel srec' -- "$cur")
      return
      ;;
    --fill | --at | --origin | --crop | --banks | --record-size | --interleave)
      return
      ;;
    esac
    # Option letters may be grouped (-vo out.bin): the last one takes the value.
    if [[ $prev =~ ^-[vh]*[db]$ ]]; then
      return
    fi
    if [[ $cur == -* && ! $prev =~ ^-[vh]*o$ && $prev != --map ]]; then
      mapfile -t COMPREPLY < <(compgen -W '-v -o -d -b -h -- --help --version --strict --fill=
        --at= --format= --place= --origin= --crop= --banks= --crc= --set= --map=
        --output-format= --record-size= --interleave= --summary' -- "$cur")
      if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace # the value follows the "="
      fi
      return
    fi
  fi
  compopt -o filenames
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _corvalith corvalith

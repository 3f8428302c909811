#!/usr/bin/env bash
# scripts/check-structure's folder order, on scratch source trees of two or three files each, and
# on the bridge's own src/. Usage: folder-order-test.sh <source dir>
set -uo pipefail
source_dir="$1"
check="$source_dir/scripts/check-structure"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

# case <name> <expected exit> <text the output must hold, or ""> <file:include>...
# Each file gets the one include line; the folders are made as needed.
case_() {
  local name="$1" expected="$2" wanted="$3" tree="$scratch/$1" spec file include output status
  shift 3
  mkdir -p "$tree"
  for spec in "$@"; do
    file="${spec%%:*}"
    include="${spec#*:}"
    mkdir -p "$tree/$(dirname "$file")"
    printf '#pragma once\n#include "%s"\n' "$include" >>"$tree/$file"
  done
  output="$("$check" --folders "$tree" 2>&1)"
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL $name: exit $status, expected $expected; output:"
    echo "$output"
    failures=$((failures + 1))
  elif [ -n "$wanted" ] && ! grep -qF -- "$wanted" <<<"$output"; then
    echo "FAIL $name: the output lacks \"$wanted\"; output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "PASS $name"
  fi
}

case_ upward-includes 0 "" \
  "store/DeviceStore.h:common/Records.h" "account/Home.h:server/Link.h" "app/Main.cpp:screens/Page.h"
case_ same-folder 0 "" "edi/Watcher.cpp:edi/Watcher.h"
# No cycle here, only a folder that reaches below itself.
case_ include-of-a-lower-folder 1 'common/Records.h includes "store/…": store/ is listed below common/' \
  "common/Records.h:store/DeviceStore.h"
case_ server-reaching-into-account 1 'server/Link.cpp includes "account/…": account/ is listed below server/' \
  "server/Link.cpp:account/Home.h" "account/Home.h:server/Link.h"
case_ unknown-folder 1 "folder gadgets/ is not in scripts/folder-order" "gadgets/Thing.h:common/Records.h"
case_ include-of-an-unknown-folder 1 'store/Db.h includes "gadgets/…": folder gadgets/ is not in scripts/folder-order' \
  "store/Db.h:gadgets/Thing.h"
case_ top-level-main 0 "" "main.cpp:app/BridgeApp.h"

# The bridge's own tree keeps the order.
if output="$("$check" --folders "$source_dir/src" 2>&1)"; then
  echo "PASS the bridge's src/"
else
  echo "FAIL the bridge's src/:"
  echo "$output"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]

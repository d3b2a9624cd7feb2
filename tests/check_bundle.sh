#!/usr/bin/env bash
# The bundle's outside: the standard folder layout, only the OpenFX entry
# points exported, and nothing linked beyond the C and C++ runtimes.
#   check_bundle.sh <bundle-dir>
set -euo pipefail
bundle="$1"
module="$bundle/Contents/Linux-x86-64/Halvorn.ofx"
[[ -f "$module" ]] || { echo "missing module $module"; exit 1; }
[[ -f "$bundle/Contents/Info.plist" ]] || { echo "missing Info.plist"; exit 1; }

exports="$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')"
expected="OfxGetNumberOfPlugins OfxGetPlugin "
if [[ "$exports" != "$expected" ]]; then
  echo "unexpected exports: $exports"
  exit 1
fi

allowed='^(linux-vdso|libstdc\+\+|libm|libgcc_s|libc|libpthread|ld-linux-x86-64|ld-linux-aarch64)\.so'
bad="$(ldd "$module" | awk '{print $1}' | sed 's#.*/##' | grep -Ev "$allowed" || true)"
if [[ -n "$bad" ]]; then
  echo "unexpected libraries: $bad"
  exit 1
fi
echo "bundle ok: exports $exports"

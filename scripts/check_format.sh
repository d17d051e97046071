#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as .clang-format says.
# Lists the files that are not and fails; `clang-format -i <file>` fixes one.
#   scripts/check_format.sh
# CLANG_FORMAT names another clang-format program.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check_format: $clang_format not found" >&2
  exit 1
fi

# Tracked files still present (one deleted but not yet committed is not checked).
files=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] && files+=("$file")
done < <(git ls-files -z -- '*.c' '*.h' '*.cc' '*.cpp' '*.cxx' '*.hpp' '*.hh')

status=0
report=$("$clang_format" --dry-run -Werror "${files[@]}" 2>&1) || status=$?
if ((status == 0)); then
  echo "check_format: all ${#files[@]} C and C++ files are formatted"
  exit 0
fi
# Each difference is reported as "<file>:<line>:<column>: error: ...".
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: .*/\1/p' <<<"$report" | sort -u)
if ((${#unformatted[@]} == 0)); then
  # clang-format itself failed (an unreadable file, a broken .clang-format).
  echo "$report" >&2
  echo "check_format: $clang_format failed" >&2
  exit 1
fi
echo "check_format: not formatted as .clang-format says (fix with clang-format -i <file>):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1

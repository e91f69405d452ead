#!/bin/sh
# The release build's link launcher (RULE_LAUNCH_LINK): runs the link command it is given, then
# removes the .comment section (compiler version strings, which GCC's crtbegin object brings
# even with -fno-ident) from the program it wrote. Nothing reads that section at run time, and
# the Debian package ships the programs exactly as built.
"$@" || exit
output=""
previous=""
for argument in "$@"; do
  [ "$previous" = "-o" ] && output=$argument
  previous=$argument
done
if [ -n "$output" ] && [ -f "$output" ]; then
  objcopy --remove-section=.comment "$output"
fi

#!/bin/sh
# Writes the examples in a header's comments as a C program that runs each
# of them, so that an example that no longer compiles or holds fails a test.
# An example is a line "Example:" (text may follow it and go on at the same
# indentation), then the code, indented further and blank lines; the code
# ends at the first other line indented no further, or at the comment's end.  Each example runs as a
# function of its own, assertions on; KOV_MODULE names the module to load.
# Usage: header-examples.sh HEADER NAME OUTPUT
# (NAME is the header as a host includes it, e.g. kov/list.h).
set -eu
header=$1 name=$2 output=$3
awk -v name="$name" '
  function indent (s) { match (s, /^ */); return RLENGTH }
  function finish () {
    if (state == "code") print "}\n"
    else if (state != "") {
      printf "%s:%d: an example without code\n", FILENAME, start > "/dev/stderr"
      failed = 1
    }
    state = ""
  }
  BEGIN {
    print "/* Made by header-examples.sh from " name ": do not edit.  */"
    print "#define _POSIX_C_SOURCE 200809L"
    print "#undef NDEBUG"
    print "#include <assert.h>"
    print "#include <dlfcn.h>"
    print "#include <stdio.h>"
    print "#include <stdlib.h>"
    print "#include <string.h>\n"
    print "#include <" name ">\n"
  }
  state == "text" && indent($0) > base && $0 !~ /^ *$/ {
    state = "code"
    printf "static void\nexample_%d (void)\n{\n", n
  }
  state == "text" && (indent($0) < base || $0 ~ /^ *$/ || $0 ~ /\*\//) {
    finish ()
  }
  state == "code" && $0 ~ /^ *$/ {
    print ""
    next
  }
  state == "code" {
    if (indent($0) <= base) finish ()
    else {
      line = substr ($0, base + 3)
      ended = sub (/ *\*\/ *$/, "", line)
      print "  " line
      if (ended) finish ()
      next
    }
  }
  /^ *(\/\* *)?Example:/ {
    finish ()
    n++
    start = FNR
    base = indent($0)
    state = "text"
    if ($0 ~ /\*\/ *$/) finish ()
  }
  END {
    finish ()
    if (n == 0) {
      printf "%s: no examples\n", FILENAME > "/dev/stderr"
      failed = 1
    }
    print "int\nmain (void)\n{"
    for (i = 1; i <= n; i++) printf "  example_%d ();\n", i
    print "  return 0;\n}"
    exit failed
  }
' "$header" > "$output.tmp"
mv "$output.tmp" "$output"

#!/usr/bin/env bash
# What `cmake --install` lays out besides the application folder: the
# converter on PATH (a relative link into the folder), its manual page made
# from --help, and the menu entry that opens files.
set -u
BUILD=$1
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

cmake --install "$BUILD" --prefix "$TMP/prefix" >"$TMP/log" 2>&1 || { cat "$TMP/log"; fail "install"; }
# Moved whole, the link still leads into the folder.
mv "$TMP/prefix" "$TMP/moved"
link=$TMP/moved/bin/vantorel-convert
[ -L "$link" ] || fail "bin/vantorel-convert is not a symbolic link"
case "$(readlink "$link")" in ../Vantorel.app/Contents/*/vantorel-convert) ;; *) fail "link target $(readlink "$link")" ;; esac
"$link" --version | grep -qE '^vantorel-convert [0-9]+\.[0-9]+\.[0-9]+$' || fail "the link does not run the converter"

page=$TMP/moved/share/man/man1/vantorel-convert.1
[ -s "$page" ] || fail "no manual page"
grep -q '^\.SH OPTIONS' "$page" || fail "manual page without options"
# Every option of --help is in the page.
for option in $("$link" --help | grep -oE '^  -[^ ,]+(, --[^ =]+)?' | grep -oE -- '--?[a-z-]+'); do
    grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$page" || fail "manual page lacks $option"
done
if command -v man >/dev/null; then
    man -l "$page" >/dev/null 2>"$TMP/man.err" || fail "man cannot read the page"
fi

entry=$TMP/moved/share/applications/vantorel.desktop
grep -qE '^Exec=.*Vantorel" %f$' "$entry" || fail "menu entry does not pass the file"
grep -qE '^MimeType=.*application/xml;' "$entry" || fail "menu entry names no file types"

if [ "$fails" -ne 0 ]; then echo "$fails failure(s)"; exit 1; fi
echo "all passed"

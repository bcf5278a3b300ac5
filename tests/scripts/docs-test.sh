#!/usr/bin/env bash
# The README and the pages of docs/ lead somewhere:
#   docs-test.sh SOURCE_DIR
# Every relative link of README.md and docs/*.md names a file of the
# repository, and a link into a page names one of its headings (as the
# forge makes their anchors). Every command of the README's quick start
# that runs a script of the clone names one that is there and answers
# --help with exit 0.
set -euo pipefail
root=$1
cd "$root"
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# A heading's anchor: lower case, only letters, digits, blanks and dashes
# kept, each blank a dash.
anchors_of() {
    sed -n 's/^#\{1,6\} \(.*\)$/\1/p' "$1" |
        tr '[:upper:]' '[:lower:]' | tr -cd 'a-z0-9 _\n-' | tr ' ' '-'
}

pages=(README.md docs/*.md)
links=0
for page in "${pages[@]}"; do
    dir=$(dirname "$page")
    # Inline links and pictures: [text](target) and ![text](target).
    while IFS= read -r target; do
        case "$target" in
        http://* | https://* | mailto:*) continue ;;
        esac
        links=$((links + 1))
        file=${target%%#*}
        anchor=
        [ "$file" = "$target" ] || anchor=${target#*#}
        if [ -z "$file" ]; then
            file=$page
        else
            file=$dir/$file
        fi
        if [ ! -e "$file" ]; then
            fail "$page links to $target: there is no $file"
            continue
        fi
        if [ -n "$anchor" ] && ! anchors_of "$file" | grep -qxF -- "$anchor"; then
            fail "$page links to $target: $file has no heading for #$anchor"
        fi
    done < <(grep -o '\](\([^)]*\))' "$page" | sed 's/^](\(.*\))$/\1/')
done
[ "$links" -gt 0 ] || fail "no relative link found in ${pages[*]}"

# The quick start: from its heading to the next heading of that level.
quick=$(sed -n '/^## Quick start$/,/^## /p' README.md)
[ -n "$quick" ] || fail "README.md has no \"## Quick start\""
# A command is a line of a code block, or a span in backquotes, whose
# first word is a path in the clone (tools/..., bench/...).
scripts=$(
    {
        awk '/^```/ { inside = !inside; next } inside { print $1 }' <<<"$quick"
        grep -o '`[^`]*`' <<<"$quick" | tr -d '`' | awk '{ print $1 }'
    } | grep -E '^(tools|bench|\.ci)/[A-Za-z0-9_./-]+$' | sort -u || true
)
[ -n "$scripts" ] || fail "the quick start names no script of the clone"
for script in $scripts; do
    if [ ! -f "$script" ] || [ ! -x "$script" ]; then
        fail "the quick start names $script, which is not an executable file of the clone"
        continue
    fi
    rc=0
    out=$(timeout 60 "./$script" --help </dev/null 2>&1) || rc=$?
    [ "$rc" -eq 0 ] || fail "$script --help exited $rc: $out"
    [ -n "$out" ] || fail "$script --help printed nothing"
done

if [ $failures -gt 0 ]; then
    echo "docs: $failures failed"
    exit 1
fi
echo "docs: $links links and the quick start's scripts ($(echo $scripts)) are sound"

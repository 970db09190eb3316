# Turns one program's section of the user guide into a manual page, so the guide stays the
# only text. The section is the level-3 heading that starts with the program's name in
# backticks; its level-4 headings become the page's sections (Synopsis, Description, ...).
#
#   awk -v page=quorlin -v section=1 -v version=3.50.1 -v guide=PATH \
#       -v pages=quorlin.1,quorlin-config.1,... -f md2man.awk guide.md
#
# guide is where the guide is installed; pages lists every page, for SEE ALSO.
#
# The Markdown is the guide's own restricted kind: headings, paragraphs, fenced code blocks,
# "- " and "1. " lists, pipe tables, and `code`, **bold** and [text](link) inside lines.

function inline(text,    out, pos, len) {
    gsub(/\\/, "\\e", text)
    while (match(text, /\[[^]]*\]\([^)]*\)/)) {
        out = substr(text, RSTART + 1)
        sub(/\]\([^)]*\).*/, "", out)
        text = substr(text, 1, RSTART - 1) out substr(text, RSTART + RLENGTH)
    }
    out = ""
    while (match(text, /`[^`]*`/)) {
        pos = substr(text, RSTART + 1, RLENGTH - 2)
        gsub(/-/, "\\-", pos)
        out = out substr(text, 1, RSTART - 1) "\\fB\\%" pos "\\fR"
        text = substr(text, RSTART + RLENGTH)
    }
    text = out text
    while (match(text, /\*\*[^*]*\*\*/)) {
        len = RLENGTH
        text = substr(text, 1, RSTART - 1) "\\fB" substr(text, RSTART + 2, len - 4) "\\fR" \
               substr(text, RSTART + len)
    }
    return text
}

# A roff line must not start with a control character.
function emit(text) {
    if (text ~ /^[.']/) text = "\\&" text
    print text
    content = 1
}

# Blank lines separate paragraphs; a run of them, or one right after a heading, gives none.
function paragraph_break() {
    if (content) print ".PP"
    content = 0
}

function flush_paragraph() {
    if (paragraph != "") emit(inline(paragraph))
    paragraph = ""
}

function split_row(line, cells,    n, i) {
    sub(/^[ \t]*\|/, "", line)
    sub(/\|[ \t]*$/, "", line)
    gsub(/\\\|/, "\001", line)
    n = split(line, cells, "|")
    for (i = 1; i <= n; i++) {
        gsub(/\001/, "|", cells[i])
        gsub(/^[ \t]+|[ \t]+$/, "", cells[i])
    }
    return n
}

# A table row becomes a tagged paragraph: the first cell as tag, each further cell on its
# own line, named by its column when there are several.
function table_row(line,    cells, n, i, body) {
    n = split_row(line, cells)
    if (!have_header) {
        for (i = 1; i <= n; i++) header[i] = cells[i]
        header_count = n
        have_header = 1
        return
    }
    if (line ~ /^[ \t]*\|[ \t:|-]*\|[ \t]*$/) return
    print ".TP"
    emit(inline(cells[1]))
    for (i = 2; i <= n; i++) {
        if (cells[i] == "") continue
        body = inline(cells[i])
        if (header_count > 2) body = "\\fI" inline(header[i]) ":\\fR " body
        if (i > 2) print ".br"
        emit(body)
    }
}

function start_page(title,    name, summary) {
    name = page
    summary = title
    sub(/^[^:]*:[ \t]*/, "", summary)
    printf ".TH %s %s \"\" \"Quorlin %s\" \"Quorlin\"\n", toupper(page), section, version
    print ".SH NAME"
    gsub(/-/, "\\-", name)
    emit(name " \\- " inline(summary))
    content = 0
}

function end_page(    i, n, others, name) {
    flush_paragraph()
    print ".SH SEE ALSO"
    content = 0
    n = split(pages, others, ",")
    for (i = 1; i <= n; i++) {
        name = others[i]
        sub(/\.[0-9]$/, "", name)
        if (name == page) continue
        gsub(/-/, "\\-", name)
        printf "%s\\fB\\%%%s\\fR(%s)", listed++ ? ",\n" : "", name, substr(others[i], length(others[i]))
    }
    if (listed) print ""
    print ".PP"
    emit("The Quorlin user guide, " guide ", tells the whole story: installing, the settings, the configuration file, connecting a PLC, alarms and troubleshooting.")
}

/^```/ {
    if (!inside) next
    flush_paragraph()
    if (fenced) {
        print ".fi"
        print ".RE"
    } else {
        print ".RS 4"
        print ".nf"
    }
    fenced = !fenced
    next
}

fenced {
    line = $0
    gsub(/\\/, "\\e", line)
    gsub(/-/, "\\-", line)
    emit(line)
    next
}

/^#+ / {
    level = index($0, " ") - 1
    title = substr($0, level + 2)
    if (inside && level <= 3) {
        end_page()
        inside = 0
        done = 1
    }
    if (!done && level == 3 && index(title, "`" page "`") == 1) {
        inside = 1
        start_page(title)
        next
    }
    if (inside && level == 4) {
        flush_paragraph()
        in_table = 0
        printf ".SH %s\n", toupper(title)
        content = 0
    }
    next
}

!inside { next }

/^[ \t]*\|/ {
    flush_paragraph()
    if (!in_table) {
        in_table = 1
        have_header = 0
    }
    table_row($0)
    next
}

/^[ \t]*$/ {
    flush_paragraph()
    paragraph_break()
    in_table = 0
    in_list = 0
    next
}

/^- / {
    flush_paragraph()
    print ".IP \\(bu 2"
    paragraph = substr($0, 3)
    in_list = 1
    next
}

/^[0-9]+\. / {
    flush_paragraph()
    number = $0
    sub(/\..*/, "", number)
    printf ".IP %s. 4\n", number
    paragraph = $0
    sub(/^[0-9]+\. /, "", paragraph)
    in_list = 1
    next
}

{
    line = $0
    sub(/^[ \t]+/, "", line)
    paragraph = paragraph == "" ? line : paragraph " " line
}

END {
    if (inside) end_page()
    else if (!done) {
        print "md2man: no section for " page " in the guide" > "/dev/stderr"
        exit 1
    }
}

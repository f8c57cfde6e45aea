# The XMP metadata packet, read by pdfinfo -meta: the producer, creator
# tool, dates in XMP form, escaped text, UTF-16 titles and time-based UUIDs;
# none at CompatibilityLevel 1.3 or without ParseDSCCommentsForDocInfo and
# PreserveEPSInfo; encrypted with the document and decrypted to the packet.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide "$@" 2>&1; }
run -o a.pdf -c "[ /Title (A\\(1\\) & B) /Creator (maker) /Author (Me) /Keywords (k1 k2)
  /CreationDate (D:20110203040506+01'00') /ModDate (D:201102030405) /DOCINFO pdfmark showpage"
qpdf --check a.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
pdfinfo -meta a.pdf > a.xmp
/usr/bin/python3 - <<'PY'
import re
x = open('a.xmp', encoding='utf-8').read()
for tag in ('pdf:Producer', 'pdf:Keywords', 'xmp:CreateDate', 'xmp:ModifyDate', 'xmp:CreatorTool', "rdf:li xml:lang='x-default'", 'rdf:li'):
    m = re.search('<' + tag + '>([^<]*)<', x)
    print(tag, '->', 'the program' if tag == 'pdf:Producer' and m else (m.group(1) if m else None))
ids = set(re.findall(r"rdf:about='([^']*)'", x))
doc = re.search(r"xapMM:DocumentID='([^']*)'", x).group(1)
print('one instance id:', len(ids) == 1, 'document id = instance id:', ids == {doc})
g = doc.split('-')
print('groups', [len(p) for p in g], 'version', g[2][0], 'variant in 89ab:', g[3][0] in '89ab')
print('packet ends:', x.rstrip('\n').endswith("<?xpacket end='w'?>"))
PY
run -o b.pdf -c "[ /Title <FEFF00e900410042> /CreationDate (D:20110203040506) /DOCINFO pdfmark showpage"
pdfinfo -meta b.pdf | grep -o -e "<rdf:li xml:lang='x-default'>[^<]*<" -e '<xmp:CreateDate>[^<]*<'
run -dCompatibilityLevel=1.3 -o c.pdf -c "showpage"
run -dParseDSCCommentsForDocInfo=false -dPreserveEPSInfo=false -o d.pdf -c "showpage"
for f in c d; do
    /usr/bin/python3 -c "import pikepdf; print('$f: /Metadata', '/Metadata' in pikepdf.open('$f.pdf').Root)"
done
run -sDocumentUUID=given-document -o e.pdf -c "showpage"
pdfinfo -meta e.pdf | grep -o "xapMM:DocumentID='[^']*'"
run -sOwnerPassword=o -o f.pdf -c "[ /Title (Hidden) /DOCINFO pdfmark showpage"
echo "packet text in the encrypted file: $(grep -a -c -e xpacket -e Hidden f.pdf)"
qpdf --decrypt f.pdf g.pdf
pdfinfo -meta g.pdf | grep -o "<rdf:li xml:lang='x-default'>[^<]*<"
# The UUIDs' node is the MD5 digest of the output written before the packet
# (everything up to the Catalog): the same job twice gives the same node
# (the clock groups differ), a different page a different one.
for f in n1 n2; do run -o $f.pdf -c "0 0 100 100 rectfill showpage"; done
run -o n3.pdf -c "0 0 100 101 rectfill showpage"
/usr/bin/python3 - <<'PY'
import re, hashlib
nodes = []
for f in ('n1', 'n2', 'n3'):
    d = open(f + '.pdf', 'rb').read()
    node = re.search(rb"xapMM:DocumentID='[^']*-([0-9a-f]{12})'", d).group(1).decode()
    ahead = d[:d.index(b'obj\n<</Type /Catalog')].rsplit(b'\n', 1)[0] + b'\n'
    print(f, 'node is the digest of the output before the Catalog:', hashlib.md5(ahead).hexdigest()[:12] == node)
    nodes.append(node)
print('same job, same node:', nodes[0] == nodes[1], ' another page, another node:', nodes[2] != nodes[0])
PY

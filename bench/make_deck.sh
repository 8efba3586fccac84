#!/usr/bin/env bash
# make_deck.sh OUT.pptx SLIDES LINES_PER_SLIDE [long|short]
# Writes a plain presentation with SLIDES slides; each slide has one text
# box holding LINES_PER_SLIDE sentences, one per line (line feeds in the
# text, so the extracted text has that many lines per slide). "long"
# sentences have a dozen words, "short" ones two.
set -euo pipefail
out="$1"; slides="$2"; lines="${3:-1}"; style="${4:-long}"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
P=http://schemas.openxmlformats.org/presentationml/2006/main
A=http://schemas.openxmlformats.org/drawingml/2006/main
R=http://schemas.openxmlformats.org/officeDocument/2006/relationships
K=http://schemas.openxmlformats.org/package/2006/relationships
mkdir -p "$work/_rels" "$work/ppt/_rels" "$work/ppt/slides"
echo '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>' >"$work/[Content_Types].xml"
echo "<Relationships xmlns=\"$K\"><Relationship Id=\"rId1\" Type=\"$R/officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>" >"$work/_rels/.rels"
{
  printf '<p:presentation xmlns:p="%s" xmlns:r="%s"><p:sldIdLst>' "$P" "$R"
  for ((s = 1; s <= slides; s++)); do printf '<p:sldId id="%d" r:id="rId%d"/>' $((255 + s)) "$s"; done
  printf '</p:sldIdLst></p:presentation>'
} >"$work/ppt/presentation.xml"
{
  printf '<Relationships xmlns="%s">' "$K"
  for ((s = 1; s <= slides; s++)); do
    printf '<Relationship Id="rId%d" Type="%s/slide" Target="slides/slide%d.xml"/>' "$s" "$R" "$s"
  done
  printf '</Relationships>'
} >"$work/ppt/_rels/presentation.xml.rels"
for ((s = 1; s <= slides; s++)); do
  text=""
  for ((l = 1; l <= lines; l++)); do
    if [ "$style" = short ]; then
      text+="Line $l.&#10;"
    else
      text+="Slide $s, line $l: the quick brown fox jumps over the lazy dog.&#10;"
    fi
  done
  printf '<p:sld xmlns:a="%s" xmlns:p="%s"><p:cSld><p:spTree><p:nvGrpSpPr/><p:sp><p:nvSpPr/><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>%s</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>' \
    "$A" "$P" "$text" >"$work/ppt/slides/slide$s.xml"
done
rm -f -- "$out"
out_abs="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
(cd "$work" && zip -q -r -X "$out_abs" '[Content_Types].xml' _rels ppt)

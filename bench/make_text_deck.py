#!/usr/bin/env python3
# make_text_deck.py OUT.pptx SLIDES CHARACTERS_PER_SLIDE
# Writes a plain presentation whose SLIDES slides each hold one text run of
# CHARACTERS_PER_SLIDE characters (a sentence repeated), for measuring how
# memory follows the length of the text.
import sys, zipfile
out, slides, per_slide = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
P="http://schemas.openxmlformats.org/presentationml/2006/main"
A="http://schemas.openxmlformats.org/drawingml/2006/main"
R="http://schemas.openxmlformats.org/officeDocument/2006/relationships"
K="http://schemas.openxmlformats.org/package/2006/relationships"
line="The quick brown fox jumps over the lazy dog, again and again. "
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("_rels/.rels", f'<Relationships xmlns="{K}"><Relationship Id="rId1" Type="{R}/officeDocument" Target="ppt/presentation.xml"/></Relationships>')
    z.writestr("ppt/presentation.xml", f'<p:presentation xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst>' + "".join(f'<p:sldId id="{255+s}" r:id="rId{s}"/>' for s in range(1, slides+1)) + '</p:sldIdLst></p:presentation>')
    z.writestr("ppt/_rels/presentation.xml.rels", f'<Relationships xmlns="{K}">' + "".join(f'<Relationship Id="rId{s}" Type="{R}/slide" Target="slides/slide{s}.xml"/>' for s in range(1, slides+1)) + '</Relationships>')
    text = (line * (per_slide // len(line) + 1))[:per_slide]
    for s in range(1, slides+1):
        z.writestr(f"ppt/slides/slide{s}.xml", f'<p:sld xmlns:a="{A}" xmlns:p="{P}"><p:cSld><p:spTree><p:nvGrpSpPr/><p:sp><p:nvSpPr/><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>{text}</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>')

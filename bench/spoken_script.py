#!/usr/bin/env python3
# spoken_script.py deck OUT.pptx SLIDES WORDS [markers]
#   A presentation of SLIDES slides, each with a title and a text box of
#   about WORDS words of varied prose that names the products and acronyms
#   the list below rewrites; with "markers", every third slide holds a
#   [pause:0.5] between its sentences.
# spoken_script.py lexicon OUT.txt
#   A pronunciation list of 200 rules: 180 plain ones (product names,
#   acronyms, a few scoped to German) and 20 patterns.
import random, sys, zipfile
from xml.sax.saxutils import escape

NAMES = [f"Prod{n:03d}" for n in range(180)]
SENTENCES = [
    "The team shipped {a} last quarter and the feedback was good.",
    "Customers asked how {a} works with {b} in their own data centres.",
    "We measured a latency of 20ms on version v2.5 of {a}.",
    "Next year {b} replaces {a} in every region we serve.",
    "Support tickets about {a} fell by a third after the update.",
    "The roadmap keeps {b} and {a} side by side for now.",
]

def deck(out, slides, words, markers):
    rng = random.Random(7)
    P = "http://schemas.openxmlformats.org/presentationml/2006/main"
    A = "http://schemas.openxmlformats.org/drawingml/2006/main"
    R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    K = "http://schemas.openxmlformats.org/package/2006/relationships"
    def shape(text, title=False):
        ph = '<p:nvSpPr><p:cNvPr id="1" name="t"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr>' if title else "<p:nvSpPr/>"
        return f'<p:sp>{ph}<p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>{escape(text)}</a:t></a:r></a:p></p:txBody></p:sp>'
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{K}"><Relationship Id="rId1" Type="{R}/officeDocument" Target="ppt/presentation.xml"/></Relationships>')
        z.writestr("ppt/presentation.xml", f'<p:presentation xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst>' + "".join(f'<p:sldId id="{255+s}" r:id="rId{s}"/>' for s in range(1, slides + 1)) + "</p:sldIdLst></p:presentation>")
        z.writestr("ppt/_rels/presentation.xml.rels", f'<Relationships xmlns="{K}">' + "".join(f'<Relationship Id="rId{s}" Type="{R}/slide" Target="slides/slide{s}.xml"/>' for s in range(1, slides + 1)) + "</Relationships>")
        for s in range(1, slides + 1):
            parts, count = [], 0
            while count < words:
                sentence = rng.choice(SENTENCES).format(a=rng.choice(NAMES), b=rng.choice(NAMES))
                parts.append(sentence)
                count += len(sentence.split())
            if markers and s % 3 == 0 and len(parts) > 1:
                parts.insert(1, "[pause:0.5]")
            body = shape(f"Topic {s}", True) + shape(" ".join(parts))
            z.writestr(f"ppt/slides/slide{s}.xml", f'<p:sld xmlns:a="{A}" xmlns:p="{P}"><p:cSld><p:spTree><p:nvGrpSpPr/>{body}</p:spTree></p:cSld></p:sld>')

def lexicon(out):
    lines = ["# 200 rules: product names, acronyms, patterns"]
    for n, name in enumerate(NAMES):
        if n == 170:
            lines.append("[de]")
        lines.append(f"{name}==product {n} point {n % 7}")
    lines.append("[*]")
    for n in range(20):
        lines.append(f"/\\b(\\d+)\\s?ms{n}\\b/==$1 milliseconds {n}" if n else r"/\b(\d+)\s?ms\b/==$1 milliseconds")
    open(out, "w").write("\n".join(lines) + "\n")

if sys.argv[1] == "deck":
    deck(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), len(sys.argv) > 5 and sys.argv[5] == "markers")
else:
    lexicon(sys.argv[2])

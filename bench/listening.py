#!/usr/bin/env python3
# listening.py: the helper of bench/listening.sh.
#   listening.py deck N OUT.pptx   write passage N (1-3) as a one-slide deck,
#                                  one paragraph of the slide a paragraph
#   listening.py text N            print passage N as plain text
#   listening.py wer N HYP.txt     word error rate of HYP.txt against passage N
#                                  (prints: errors reference_words wer)
#   listening.py loud FILE.wav     integrated loudness (LUFS) and true peak
#                                  (dBTP) of a 16-bit PCM WAV, measured with
#                                  libebur128 (Debian's libebur128-1)
# The passages are plain prose written for this measurement: no numbers,
# symbols or contractions, so that the recogniser is judged on the voice,
# not on how the text was cleaned.
import ctypes, ctypes.util, re, sys, wave, zipfile
from xml.sax.saxutils import escape

PASSAGES = [
    # 1: a harbour town
    """The old harbour lies at the foot of a steep hill, where the river meets the sea. For hundreds of years the town lived from fishing, and every family had a boat, a net and a small garden behind the house. In the early morning the boats went out before the sun was up, and in the afternoon the whole town came down to the water to see what the sea had given them.

When the railway arrived, everything began to change. Young people left for the cities, where the work was easier and the pay was better. The boats grew fewer, and the market hall stood empty for most of the week. Some of the houses were sold to people from the city, who came only in the summer and closed their windows when the weather turned cold.

Today the harbour is quiet again, but in a different way. A few fishermen still go out when the sea is calm, and they sell their catch from a wooden table beside the old crane. Visitors walk along the stone wall to the lighthouse, stop for coffee in the small square and take pictures of the bright doors and the gulls on the roofs.

The lighthouse itself has not been used for many years. A group of neighbours looks after it, and on the first Sunday of every month they open the door and let children climb the narrow stairs to the top. From there you can see the whole coast, the islands to the north and, on a clear day, the mountains far to the south.

The people who stayed say that the town is not dying but resting. They have opened a school for boat building, and every spring a new boat is carried down the hill and put into the water for the first time. The whole town comes to watch, just as it did long ago, and for one afternoon the harbour is as busy and as loud as it ever was.""",
    # 2: making bread
    """Bread is one of the oldest foods we know, and it is still one of the simplest to make at home. All you need is flour, water, salt and yeast, a large bowl and a little patience. The rest is done by time and warmth.

Begin by mixing the flour and the salt in the bowl. Add the yeast, then pour in warm water, a little at a time, and stir with a wooden spoon until the mixture comes together as a rough and sticky dough. Do not worry if it looks untidy at this stage. Cover the bowl with a clean cloth and leave it alone for a quarter of an hour, so that the flour can drink the water.

Now turn the dough out onto a table dusted with flour and knead it. Push it away from you with the heel of your hand, fold it back over itself, turn it a little and push again. After about ten minutes the dough will feel smooth and soft, and it will spring back slowly when you press it with a finger.

Put the dough back into the bowl, cover it again and let it rise in a warm place until it has doubled in size. This can take one hour or three, depending on the weather and the kitchen. Be patient, because a slow rise gives a better flavour than a quick one.

When the dough has risen, press the air out of it gently, shape it into a round loaf and place it on a baking tray. Let it rise once more while the oven heats. Just before baking, cut a few shallow lines across the top with a sharp knife, so that the loaf can open neatly as it grows.

Bake the bread until the crust is deep brown and the loaf sounds hollow when you knock on the bottom. Then comes the hardest part of all: let it cool on a rack before you cut it, because the inside is still cooking in its own steam.""",
    # 3: why the sky is blue
    """On a clear day the sky above us is blue, but the light that comes from the sun is white. White light is a mixture of all the colours of the rainbow, from deep red to violet. So where does the blue come from, and why does the sky turn red and orange in the evening?

The answer lies in the air itself. The air is made of tiny particles, far smaller than anything we can see, and when sunlight passes through the air, these particles scatter some of the light in every direction. They do not treat all colours in the same way. Blue light has a shorter wave than red light, and it is scattered much more strongly. As a result, blue light reaches our eyes from every part of the sky, while most of the red and yellow light travels straight on.

If blue light is scattered so well, you might ask why the sky is not violet, since violet light has an even shorter wave. There are two reasons. The sun sends out less violet light than blue light, and our eyes are less sensitive to violet. The mixture that reaches us is seen as a bright and gentle blue.

In the evening the sun is low, and its light must travel through much more air before it reaches us. On this long journey most of the blue light is scattered away to the sides, and what is left is the red, orange and yellow light. That is why sunsets are warm in colour, and why they are often most beautiful when there is dust or smoke in the air.

The same idea explains why distant mountains look blue and faint, and why the sky on the moon is black even in the middle of the day. The moon has no air, so there is nothing to scatter the light, and the sun shines out of a dark sky like a lamp in an empty room.""",
]


def passage(n):
    return PASSAGES[int(n) - 1]


def words(text):
    # lower case, hyphens and dashes as spaces, other punctuation dropped
    text = re.sub(r"[-\u2013\u2014/]", " ", text.lower())
    text = re.sub(r"[^a-z0-9' ]+", " ", text)
    return [w.strip("'") for w in text.split() if w.strip("'")]


def distance(ref, hyp):
    # word-level Levenshtein distance, one row at a time
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            cur = min(row[j] + 1, row[j - 1] + 1, prev + (r != h))
            prev, row[j] = row[j], cur
    return row[-1]


def write_deck(n, out):
    P = "http://schemas.openxmlformats.org/presentationml/2006/main"
    A = "http://schemas.openxmlformats.org/drawingml/2006/main"
    R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    K = "http://schemas.openxmlformats.org/package/2006/relationships"
    paragraphs = "".join(f"<a:p><a:r><a:t>{escape(p)}</a:t></a:r></a:p>"
                         for p in passage(n).split("\n\n"))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{K}"><Relationship Id="rId1" Type="{R}/officeDocument" Target="ppt/presentation.xml"/></Relationships>')
        z.writestr("ppt/presentation.xml", f'<p:presentation xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst><p:sldId id="256" r:id="rId1"/></p:sldIdLst></p:presentation>')
        z.writestr("ppt/_rels/presentation.xml.rels", f'<Relationships xmlns="{K}"><Relationship Id="rId1" Type="{R}/slide" Target="slides/slide1.xml"/></Relationships>')
        z.writestr("ppt/slides/slide1.xml", f'<p:sld xmlns:a="{A}" xmlns:p="{P}"><p:cSld><p:spTree><p:nvGrpSpPr/><p:sp><p:nvSpPr/><p:spPr/><p:txBody><a:bodyPr/>{paragraphs}</p:txBody></p:sp></p:spTree></p:cSld></p:sld>')


def loudness(path):
    name = ctypes.util.find_library("ebur128") or "libebur128.so.1"
    lib = ctypes.CDLL(name)
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_add_frames_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
    lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    MODE_M = 1 << 0
    MODE_I = (1 << 2) | MODE_M
    MODE_SAMPLE_PEAK = (1 << 4) | MODE_M
    MODE_TRUE_PEAK = (1 << 5) | MODE_M | MODE_SAMPLE_PEAK
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit(f"{path}: 16-bit PCM expected")
        channels, rate = w.getnchannels(), w.getframerate()
        st = ctypes.c_void_p(lib.ebur128_init(channels, rate, MODE_I | MODE_TRUE_PEAK))
        while True:
            frames = w.readframes(65536)
            if not frames:
                break
            lib.ebur128_add_frames_short(st, frames, len(frames) // (2 * channels))
    lufs = ctypes.c_double()
    lib.ebur128_loudness_global(st, ctypes.byref(lufs))
    peak = 0.0
    for c in range(channels):
        p = ctypes.c_double()
        lib.ebur128_true_peak(st, c, ctypes.byref(p))
        peak = max(peak, p.value)
    lib.ebur128_destroy(ctypes.byref(st))
    import math
    dbtp = 20 * math.log10(peak) if peak > 0 else float("-inf")
    return lufs.value, dbtp


def main(argv):
    if len(argv) == 4 and argv[1] == "deck":
        write_deck(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "text":
        print(passage(argv[2]))
    elif len(argv) == 4 and argv[1] == "wer":
        ref = words(passage(argv[2]))
        with open(argv[3], encoding="utf-8", errors="replace") as f:
            hyp = words(f.read())
        errors = distance(ref, hyp)
        print(f"{errors} {len(ref)} {errors / len(ref):.3f}")
    elif len(argv) == 3 and argv[1] == "loud":
        lufs, dbtp = loudness(argv[2])
        print(f"{lufs:.1f} {dbtp:.1f}")
    else:
        sys.exit("usage: listening.py deck N OUT.pptx | text N | wer N HYP.txt | loud FILE.wav")


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Writes resources/layout.json, the faceplate layout of Quernfeld Reverb.

The layout places every knob, button and switch on the 1600 x 720 unit
faceplate and records where each printed scale value sits.  The artwork
generator (tools/artgen) reads the file this script writes and prints the
legends exactly into these rectangles, so the two cannot drift apart.

Printed values sit on an arc of radius 72 x knob scale around the knob centre,
spread evenly from -135 to +135 degrees (clockwise from 12 o'clock).  Their
rectangles come from the advance widths of the faceplate typeface
(resources/ArchivoNarrow-Bold.ttf), read here with the standard library only.

Usage: python3 tools/layout/make_layout.py [output.json]
"""

import json
import math
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FONT = os.path.join(ROOT, "resources", "ArchivoNarrow-Bold.ttf")
DEFAULT_OUT = os.path.join(ROOT, "resources", "layout.json")

WIDTH, HEIGHT, ASSET_SCALE = 1600, 720, 2

# Printed scale values: font height (ascent + descent) and a horizontal
# stretch chosen so that MIX's "100" is exactly 15.31 units wide.
LABEL_HEIGHT = 11.18
MIX_100_WIDTH = 15.31
LABEL_RADIUS = 72.0          # x knob scale
# Knob names printed above each knob.
NAME_HEIGHT = 17.0
NAME_TRACKING = 0.08         # extra advance per character, in ems
NAME_ROW_Y = {0: 212.0, 1: 441.0}
# Scale ticks (artgen draws them with the same radii, in units of knob scale).
TICK_MAJOR = (52.0, 58.5)
TICK_MINOR = (53.5, 57.0)
MINOR_TICKS_FROM_DEGREES = 40.0

ZERO_TEN = ["0", "2", "4", "6", "8", "10"]

KNOBS = [
    dict(param="springLowCut", name="LOW CUT", colour="red", centre=(221.66, 298.2),
         labels=["OFF", "50", "100", "200", "500", "1k"]),
    dict(param="reverbHighCut", name="HIGH CUT", colour="red", centre=(221.66, 527),
         labels=["1.5k", "3k", "5k", "8k", "12k", "OFF"]),
    dict(param="reverbDwell", name="DWELL", colour="dark", centre=(395.39, 527), labels=ZERO_TEN),
    dict(param="reverbTone", name="TONE", colour="dark", centre=(569.13, 527), labels=ZERO_TEN),
    dict(param="reverbDrip", name="DRIP", colour="dark", centre=(569.13, 299.2), labels=ZERO_TEN,
         alternates=[
             dict(key="alternate", param="reverbDensity", name="DENSITY", switch="reverbType",
                  labels=ZERO_TEN, patches=54),
             dict(key="alternate2", param="roomSize", name="SIZE", switch="reverbType", showFrom=2.5,
                  labels=["CLOSET", "", "BOOTH", "", "ROOM"], patches=54),
         ]),
    dict(param="reverbType", name="MODE", colour="dark", centre=(395.39, 298.2),
         labels=["SPRING", "PLATE", "HALL", "ROOM"]),
    dict(param="reverbModSpeed", name="MOD SPEED", colour="red", centre=(742.86, 298.2),
         labels=["\u00bcx", "\u00bdx", "1x", "2x", "4x"]),
    dict(param="reverbMod", name="MOD", colour="dark", centre=(742.86, 527),
         labels=["0", "25", "50", "75", "100"]),
    dict(param="platePreDelay", name="PRE-DELAY", colour="red", centre=(916.59, 298.2),
         labels=["0", "50", "100", "150", "200"]),
    dict(param="reverbDuck", name="DUCK", colour="dark", centre=(916.59, 527),
         labels=["-40", "-30", "-20", "-10", "0"]),
    dict(param="reverbDecay", name="DECAY", colour="red", centre=(1090.33, 298.2),
         labels=[".5", "1", "1.5", "2", "3", "4", "6"],
         alternates=[
             dict(key="alternate", param="hallDecay", name="DECAY", switch="reverbType", showFrom=1.5,
                  labels=["1", "1.5", "2", "3", "4", "6", "10"], patches=60),
             dict(key="alternate2", param="roomDecay", name="DECAY", switch="reverbType", showFrom=2.5,
                  labels=[".1", ".18", ".25", ".4", ".6", "1"], patches=60),
         ]),
    # The MIX padlock sits beside the "100", whose rectangle is fixed.
    dict(param="reverbMix", name="MIX", colour="blue", centre=(1090.33, 527),
         labels=["0", "25", "50", "75", "100"], fixedLabels={4: (1126.45, 565.19, 15.31, 11.18)}),
    dict(param="reverbWidth", name="WIDTH", colour="dark", centre=(1387, 296.2),
         labels=["0", "50", "100", "150", "200"]),
    dict(param="outputGain", name="OUTPUT", colour="blue", centre=(1387, 531), scale=0.98,
         labels=["-12", "-10", "-8", "-6", "-4", "-2", "0", "+2", "+4", "+6", "+8", "+10", "+12"]),
]

SECTIONS = [
    ("FILTERS", (124, 164, 180, 532)),
    ("REVERB", (314, 164, 870, 532)),
    ("OUTPUT", (1290, 164, 194, 532)),
]

BUTTONS = [dict(param="reverbOn", rect=(624.28, 635, 40, 40))]
SWITCHES = [dict(param="masterBypass", slot=(1369, 77, 36, 56))]


class FontMetrics:
    """Advance widths and vertical metrics of a TrueType font."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        count = struct.unpack(">H", data[4:6])[0]
        tables = {}
        for i in range(count):
            tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
            tables[tag.decode("latin-1")] = (offset, length)
        head = tables["head"][0]
        self.units_per_em = struct.unpack(">H", data[head + 18:head + 20])[0]
        hhea = tables["hhea"][0]
        ascender, descender = struct.unpack(">hh", data[hhea + 4:hhea + 8])
        self.line_units = ascender - descender
        metrics_count = struct.unpack(">H", data[hhea + 34:hhea + 36])[0]
        hmtx = tables["hmtx"][0]
        self.advances = [struct.unpack(">H", data[hmtx + 4 * i:hmtx + 4 * i + 2])[0]
                         for i in range(metrics_count)]
        self.glyph_of = self._read_cmap(data, tables["cmap"][0])

    @staticmethod
    def _read_cmap(data, cmap):
        subtables = struct.unpack(">H", data[cmap + 2:cmap + 4])[0]
        for i in range(subtables):
            platform, encoding, offset = struct.unpack(">HHI", data[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
            base = cmap + offset
            if platform == 3 and encoding == 1 and struct.unpack(">H", data[base:base + 2])[0] == 4:
                segments = struct.unpack(">H", data[base + 6:base + 8])[0] // 2
                ends = struct.unpack(">%dH" % segments, data[base + 14:base + 14 + 2 * segments])
                at = base + 16 + 2 * segments
                starts = struct.unpack(">%dH" % segments, data[at:at + 2 * segments])
                at += 2 * segments
                deltas = struct.unpack(">%dh" % segments, data[at:at + 2 * segments])
                range_at = at + 2 * segments
                range_offsets = struct.unpack(">%dH" % segments, data[range_at:range_at + 2 * segments])
                mapping = {}
                for s in range(segments):
                    for code in range(starts[s], ends[s] + 1):
                        if code == 0xFFFF:
                            continue
                        if range_offsets[s] == 0:
                            glyph = (code + deltas[s]) & 0xFFFF
                        else:
                            where = range_at + 2 * s + range_offsets[s] + 2 * (code - starts[s])
                            glyph = struct.unpack(">H", data[where:where + 2])[0]
                            if glyph:
                                glyph = (glyph + deltas[s]) & 0xFFFF
                        mapping[code] = glyph
                return mapping
        raise ValueError("font has no Unicode BMP character map")

    def advance(self, char):
        glyph = self.glyph_of.get(ord(char), 0)
        return self.advances[min(glyph, len(self.advances) - 1)]

    def width(self, text, height, tracking=0.0):
        """Width of text drawn at a JUCE font height (ascent + descent)."""
        em = height * self.units_per_em / self.line_units
        units = sum(self.advance(c) for c in text)
        return units / self.units_per_em * em + tracking * em * len(text)


def num(value):
    value = round(value, 2)
    return int(value) if value == int(value) else value


def rect_json(x, y, w, h):
    return {"x": num(x), "y": num(y), "w": num(w), "h": num(h)}


def angles(count):
    if count == 1:
        return [0.0]
    return [-135.0 + 270.0 * i / (count - 1) for i in range(count)]


def arc_point(centre, radius, degrees):
    a = math.radians(degrees)
    return centre[0] + radius * math.sin(a), centre[1] - radius * math.cos(a)


def label_rects(metrics, stretch, knob, texts):
    scale = knob.get("scale", 0.86)
    fixed = knob.get("fixedLabels", {})
    rects = []
    for text, degrees in zip(texts, angles(len(texts))):
        if not text:
            x, y = arc_point(knob["centre"], LABEL_RADIUS * scale, degrees)
            rects.append((text, (x, y, 0.0, 0.0)))
            continue
        w = metrics.width(text, LABEL_HEIGHT) * stretch
        # Wide words move outward at the sides so they keep clear of the ticks.
        radius = LABEL_RADIUS * scale + max(0.0, (w - 16.0) / 2) * abs(math.sin(math.radians(degrees)))
        x, y = arc_point(knob["centre"], radius, degrees)
        rect = (x - w / 2, y - LABEL_HEIGHT / 2, w, LABEL_HEIGHT)
        rects.append((text, fixed.get(len(rects), rect)))
    return rects


def name_rect(metrics, knob, name, row):
    w = metrics.width(name, NAME_HEIGHT, NAME_TRACKING)
    return (knob["centre"][0] - w / 2, NAME_ROW_Y[row] - NAME_HEIGHT / 2, w, NAME_HEIGHT)


def tick_boxes(knob, count):
    scale = knob.get("scale", 0.86)
    majors = angles(count)
    ticks = [(a, TICK_MAJOR) for a in majors]
    if count > 1 and 270.0 / (count - 1) >= MINOR_TICKS_FROM_DEGREES:
        ticks += [((a + b) / 2, TICK_MINOR) for a, b in zip(majors, majors[1:])]
    boxes = []
    for degrees, (inner, outer) in ticks:
        x0, y0 = arc_point(knob["centre"], inner * scale, degrees)
        x1, y1 = arc_point(knob["centre"], outer * scale, degrees)
        boxes.append((min(x0, x1), min(y0, y1), abs(x1 - x0), abs(y1 - y0)))
    return boxes


def grow(r, d):
    return (r[0] - d, r[1] - d, r[2] + 2 * d, r[3] + 2 * d)


def snap(r):
    """Align a rectangle outward to the half-unit pixel grid of the artwork."""
    x0, y0 = math.floor(r[0] * 2) / 2, math.floor(r[1] * 2) / 2
    x1, y1 = math.ceil((r[0] + r[2]) * 2) / 2, math.ceil((r[1] + r[3]) * 2) / 2
    return (x0, y0, x1 - x0, y1 - y0)


def make_patches(areas, target):
    """Cover every area with pixel-aligned patches, then split the widest
    patches in two until there are exactly `target` of them."""
    patches = []
    for r in areas:
        s = snap(r)
        if s not in patches:
            patches.append(s)
    if len(patches) > target:
        raise ValueError("too many patch areas (%d) for %d patches" % (len(patches), target))
    while len(patches) < target:
        i = max(range(len(patches)), key=lambda k: (patches[k][2], -k))
        x, y, w, h = patches[i]
        left = math.floor(w) / 2
        patches[i:i + 1] = [(x, y, left, h), (x + left, y, w - left, h)]
    return patches


def build():
    metrics = FontMetrics(FONT)
    stretch = MIX_100_WIDTH / metrics.width("100", LABEL_HEIGHT)

    knobs = []
    for knob in KNOBS:
        row = 0 if knob["centre"][1] < 400 else 1
        scale = knob.get("scale", 0.86)
        base_labels = label_rects(metrics, stretch, knob, knob["labels"])
        base_name = name_rect(metrics, knob, knob["name"], row)
        entry = {
            "param": knob["param"],
            "name": knob["name"],
            "colour": knob["colour"],
            "centre": {"x": num(knob["centre"][0]), "y": num(knob["centre"][1])},
            "scale": num(scale),
            "hitRadius": num(44.0 * scale),
            "reversed": False,
            "nameRect": rect_json(*base_name),
            "labels": [{"text": t, "rect": rect_json(*r)} for t, r in base_labels],
        }
        for alt in knob.get("alternates", []):
            alt_labels = label_rects(metrics, stretch, knob, alt["labels"])
            alt_name = name_rect(metrics, knob, alt["name"], row)
            areas = [grow(base_name, 3), grow(alt_name, 3)]
            areas += [grow(r, 3) for _, r in base_labels + alt_labels if r[2] > 0]
            areas += [grow(b, 3) for b in tick_boxes(knob, len(knob["labels"]))]
            areas += [grow(b, 3) for b in tick_boxes(knob, len(alt["labels"]))]
            value = {"param": alt["param"], "switch": alt["switch"]}
            if "showFrom" in alt:
                value["showFrom"] = alt["showFrom"]
            value.update({
                "reversed": False,
                "name": alt["name"],
                "nameRect": rect_json(*alt_name),
                "labels": [{"text": t, "rect": rect_json(*r)} for t, r in alt_labels],
                "patches": [rect_json(*p) for p in make_patches(areas, alt["patches"])],
            })
            entry[alt["key"]] = value
        knobs.append(entry)

    return {
        "width": WIDTH,
        "height": HEIGHT,
        "assetScale": ASSET_SCALE,
        "scaleArcDegrees": [-135, 135],
        "capImageSize": {"red": 260, "dark": 258, "blue": 258},
        "lightImageSize": 150,
        "sections": [{"title": t, "rect": rect_json(*r)} for t, r in SECTIONS],
        "knobs": knobs,
        "buttons": [{"param": b["param"], "rect": rect_json(*b["rect"])} for b in BUTTONS],
        "switches": [{"param": s["param"], "slot": rect_json(*s["slot"])} for s in SWITCHES],
    }


def compact(text):
    """Keep points, rectangles and labels on one line each."""
    value = r'(?:-?[0-9.]+|"[^"]*")'
    text = re.sub(r'\{\s+("x": %s),\s+("y": %s),\s+("w": %s),\s+("h": %s)\s+\}' % ((value,) * 4),
                  r'{\1, \2, \3, \4}', text)
    text = re.sub(r'\{\s+("x": %s),\s+("y": %s)\s+\}' % ((value,) * 2), r'{\1, \2}', text)
    text = re.sub(r'\{\s+("text": %s),\s+("rect": \{[^}]*\})\s+\}' % value, r'{\1, \2}', text)
    text = re.sub(r'\[\s+(-?\d+),\s+(-?\d+)\s+\]', r'[\1, \2]', text)
    return text


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT
    text = compact(json.dumps(build(), indent=2, ensure_ascii=False)) + "\n"
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print("wrote %s (%d bytes)" % (out, len(text.encode("utf-8"))))


if __name__ == "__main__":
    main()

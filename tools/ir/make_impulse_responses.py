#!/usr/bin/env python3
"""Builds the three room impulse responses of Quernfeld Reverb's Room model.

resources/room_closet.wav, room_booth.wav and room_small.wav: RIFF/WAVE,
32-bit IEEE float (format tag 3), 4 channels, 48000 Hz, 38400 frames.
Channel order: left source to left microphone, left source to right
microphone, right source to left microphone, right source to right microphone.

Each response is synthesised, standard library only and fully deterministic:

* Direct sound and early reflections come from an image-source model of a
  shoebox room (two sources, two microphones `micSpacing` apart), each
  arrival a small fractional-delay pulse that widens with its reflection
  order (walls soak up the highs).  Reflections fade out between 8 and 28 ms.
* The diffuse tail is noise split into the Room model's seven octave bands,
  each band with its own exponential decay (a little longer in the lows,
  shorter in the highs), fading in by 8 ms.  The two microphones of a half
  share a band component of weight rho = |sin x / x|, x = 2 pi f d / 343, so
  their coherence per band is that of a diffuse field at spacing d.
* All three rooms carry the same energy; the last 10 ms fade to zero.

The script then runs the Room model's own band analysis on the files it wrote
(octave-band filters, summed energy, backward integration, -5 to -25 dB
slope) and checks that every band decay lies within 15 % of the room's
natural decay.

Usage: python3 tools/ir/make_impulse_responses.py [output-folder]
"""

import array
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.normpath(os.path.join(HERE, "..", "..", "resources"))

RATE = 48000
FRAMES = 38400
SPEED_OF_SOUND = 343.0
BAND_HZ = [125, 250, 500, 1000, 2000, 4000, 8000]
# Decay of each band relative to the room's natural decay.
BAND_DECAY_TILT = [1.08, 1.05, 1.02, 1.0, 0.97, 0.94, 0.90]
# Level of each band of the tail at its onset (1 = as loud as the direct sound's spectrum).
BAND_LEVEL = [1.0, 1.0, 1.0, 1.0, 0.9, 0.75, 0.55]
TOLERANCE = 0.15
CALIBRATION_ROUNDS = 3
FADE_OUT_SAMPLES = 480
# Every room's response holds this energy (sum of squares over all four channels).
TOTAL_ENERGY = 1.0
# Fraction of a room's energy carried by the direct sound.
DIRECT_FRACTION = 0.18

ROOMS = [
    dict(file="room_closet.wav", name="closet", natural=0.18, spacing=0.72,
         size=(1.6, 1.3, 2.4), sources=(0.8, 0.30, 1.5), source_spacing=0.5,
         mics=(0.8, 0.95, 1.4), seed=1001),
    dict(file="room_booth.wav", name="booth", natural=0.25, spacing=1.08,
         size=(2.2, 1.8, 2.4), sources=(1.1, 0.40, 1.5), source_spacing=0.7,
         mics=(1.1, 1.30, 1.4), seed=2002),
    dict(file="room_small.wav", name="small room", natural=0.34, spacing=1.62,
         size=(4.2, 3.4, 2.7), sources=(2.1, 0.80, 1.6), source_spacing=1.2,
         mics=(2.1, 2.40, 1.5), seed=3003),
]


class Random48:
    """48-bit linear congruential generator, as the Room model uses."""

    def __init__(self, seed):
        self.state = seed & ((1 << 48) - 1)

    def next(self):
        self.state = (self.state * 25214903917 + 11) & ((1 << 48) - 1)
        u = (self.state >> 16) / 4294967296.0
        return 2.0 * min(u, 0.9999999) - 1.0


def band_filter(band, rate):
    """The analysis filter of one octave band: RBJ low-pass, band-pass or high-pass."""
    f = min(BAND_HZ[band], 0.45 * rate)
    if band == 0:
        w0 = 2 * math.pi * 1.41 * f / rate
        alpha = math.sin(w0) / 1.4142136
        c = math.cos(w0)
        a0 = 1 + alpha
        return ((1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0)
    if band == len(BAND_HZ) - 1:
        w0 = 2 * math.pi * (f / 1.41) / rate
        alpha = math.sin(w0) / 1.4142136
        c = math.cos(w0)
        a0 = 1 + alpha
        return ((1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0)
    w0 = 2 * math.pi * f / rate
    alpha = math.sin(w0) / 2.82
    c = math.cos(w0)
    a0 = 1 + alpha
    return (alpha / a0, 0.0, -alpha / a0, -2 * c / a0, (1 - alpha) / a0)


def run_filter(coefficients, x):
    """Transposed direct form II from zero state."""
    b0, b1, b2, a1, a2 = coefficients
    z1 = z2 = 0.0
    out = [0.0] * len(x)
    for i, v in enumerate(x):
        y = b0 * v + z1
        z1 = b1 * v - a1 * y + z2
        z2 = b2 * v - a2 * y
        out[i] = y
    return out


# ----------------------------------------------------------------------------------------------
# Early part: image sources

def image_arrivals(room, source, mic, max_seconds):
    """(delay in seconds, amplitude, reflection order) of every image up to max_seconds."""
    lx, ly, lz = room["size"]
    absorption = eyring_reflection(room)
    limit = max_seconds * SPEED_OF_SOUND
    arrivals = []
    reach = [int(limit / (2 * l)) + 1 for l in (lx, ly, lz)]
    for nx in range(-reach[0], reach[0] + 1):
        for ux in (0, 1):
            x = (1 - 2 * ux) * source[0] + 2 * nx * lx
            ox = abs(nx - ux) + abs(nx)
            for ny in range(-reach[1], reach[1] + 1):
                for uy in (0, 1):
                    y = (1 - 2 * uy) * source[1] + 2 * ny * ly
                    oy = abs(ny - uy) + abs(ny)
                    for nz in range(-reach[2], reach[2] + 1):
                        for uz in (0, 1):
                            z = (1 - 2 * uz) * source[2] + 2 * nz * lz
                            oz = abs(nz - uz) + abs(nz)
                            d = math.sqrt((x - mic[0]) ** 2 + (y - mic[1]) ** 2 + (z - mic[2]) ** 2)
                            if d > limit:
                                continue
                            order = ox + oy + oz
                            arrivals.append((d / SPEED_OF_SOUND, absorption ** order / max(d, 0.1), order))
    arrivals.sort()
    return arrivals


def eyring_reflection(room):
    """Wall reflection factor (pressure) that gives the room its natural decay by Eyring."""
    lx, ly, lz = room["size"]
    volume = lx * ly * lz
    surface = 2 * (lx * ly + lx * lz + ly * lz)
    energy_kept = math.exp(-0.161 * volume / (surface * room["natural"]))
    return math.sqrt(energy_kept)


def add_pulse(out, position, amplitude, order):
    """A fractional-delay pulse: a raised-cosine bump 2 + 2 x order samples wide."""
    half = 1.0 + order
    start = int(math.floor(position - half)) + 1
    end = int(math.ceil(position + half))
    weights = []
    for n in range(start, end):
        t = (n - position) / half
        weights.append((n, 0.5 + 0.5 * math.cos(math.pi * t) if abs(t) < 1 else 0.0))
    total = sum(w for _, w in weights)
    for n, w in weights:
        if 0 <= n < len(out) and w > 0:
            out[n] += amplitude * w / total


def early_part(room, source, mic, offset):
    out = [0.0] * FRAMES
    direct = [0.0] * FRAMES
    for delay, amplitude, order in image_arrivals(room, source, mic, 0.030):
        t = delay - offset
        if order == 0:
            add_pulse(direct, t * RATE, amplitude, 0)
            continue
        # Early reflections give way to the diffuse tail between 8 and 28 ms.
        taper = 1.0 if t < 0.008 else max(0.0, 0.5 + 0.5 * math.cos(math.pi * (t - 0.008) / 0.020))
        if taper > 0:
            add_pulse(out, t * RATE, amplitude * taper, order)
    return direct, out


# ----------------------------------------------------------------------------------------------
# Diffuse tail

def tail_half(room, seed, onset_seconds):
    """Two channels of the diffuse tail excited by one source."""
    rng = Random48(seed)
    length = FRAMES
    s, p, q = [0.0] * length, [0.0] * length, [0.0] * length
    for n in range(length):
        s[n] = rng.next()
        p[n] = rng.next()
        q[n] = rng.next()
    onset = int(onset_seconds * RATE)
    full = int(0.008 * RATE)
    channels = [[0.0] * length, [0.0] * length]
    for band, hz in enumerate(BAND_HZ):
        x = 2 * math.pi * hz / SPEED_OF_SOUND * room["spacing"]
        rho = abs(math.sin(x) / x)
        sigma = math.sqrt(1 - rho * rho)
        decay = room["natural"] * BAND_DECAY_TILT[band] * room["calibration"][band]
        step = math.exp(-6.9078 / (RATE * decay))
        coefficients = band_filter(band, RATE)
        for c, own in enumerate((p, q)):
            filtered = run_filter(coefficients, [rho * a + sigma * b for a, b in zip(s, own)])
            # Unit power per band at onset relative to white noise of the same level.
            gain = BAND_LEVEL[band]
            out = channels[c]
            envelope = 1.0
            for n in range(length):
                if n >= onset:
                    if n < full:
                        ramp = 0.5 - 0.5 * math.cos(math.pi * (n - onset) / max(full - onset, 1))
                    else:
                        ramp = 1.0
                    out[n] += gain * ramp * envelope * filtered[n]
                    envelope *= step
    return channels


# ----------------------------------------------------------------------------------------------

def energy(x):
    return sum(v * v for v in x)


def build_room(room):
    width, depth, height = room["size"]
    sx, sy, sz = room["sources"]
    mx, my, mz = room["mics"]
    sources = [(sx - room["source_spacing"] / 2, sy, sz), (sx + room["source_spacing"] / 2, sy, sz)]
    mics = [(mx - room["spacing"] / 2, my, mz), (mx + room["spacing"] / 2, my, mz)]
    first = min(math.dist(s, m) for s in sources for m in mics) / SPEED_OF_SOUND
    offset = first - 24.0 / RATE   # keep half a millisecond before the first arrival

    direct, early, tail = [], [], []
    for h, source in enumerate(sources):
        half_tail = tail_half(room, room["seed"] * 16 + h, 0.0005)
        for c, mic in enumerate(mics):
            d, e = early_part(room, source, mic, offset)
            direct.append(d)
            early.append(e)
            tail.append(half_tail[c])

    # Direct sound carries DIRECT_FRACTION of the energy; then normalise the whole room.
    direct_energy = sum(energy(d) for d in direct)
    rest_energy = sum(energy(e) + energy(t) + 2 * sum(a * b for a, b in zip(e, t))
                      for e, t in zip(early, tail))
    tail_gain = math.sqrt(direct_energy * (1 - DIRECT_FRACTION) / DIRECT_FRACTION / rest_energy)
    channels = []
    for d, e, t in zip(direct, early, tail):
        channels.append([a + tail_gain * (b + c) for a, b, c in zip(d, e, t)])
    norm = math.sqrt(TOTAL_ENERGY / sum(energy(ch) for ch in channels))
    for ch in channels:
        for n in range(FRAMES):
            ch[n] *= norm
        for n in range(FADE_OUT_SAMPLES):
            ch[FRAMES - FADE_OUT_SAMPLES + n] *= 1.0 - (n + 1) / FADE_OUT_SAMPLES
    return channels


def write_wav(path, channels):
    frames = len(channels[0])
    samples = array.array("f", [0.0] * (frames * len(channels)))
    for c, ch in enumerate(channels):
        samples[c::len(channels)] = array.array("f", ch)
    if sys.byteorder != "little":
        samples.byteswap()
    data = samples.tobytes()
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, len(channels), RATE,
                                    RATE * 4 * len(channels), 4 * len(channels), 32)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def read_wav(path):
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE"
    tag, count, rate, _, _, bits = struct.unpack("<HHIIHH", raw[20:36])
    assert (tag, bits) == (3, 32)
    size = struct.unpack("<I", raw[40:44])[0]
    samples = array.array("f")
    samples.frombytes(raw[44:44 + size])
    if sys.byteorder != "little":
        samples.byteswap()
    return rate, [list(samples[c::count]) for c in range(count)]


# ----------------------------------------------------------------------------------------------
# The Room model's analysis

def band_decays(channels, rate, fallback):
    """Decay (T60, s) per octave band: summed energy of the band-filtered channels,
    backward integration, and three times the time from -5 to -25 dB."""
    decays = []
    for band in range(len(BAND_HZ)):
        coefficients = band_filter(band, rate)
        e = [0.0] * len(channels[0])
        for ch in channels:
            for k, v in enumerate(run_filter(coefficients, ch)):
                e[k] += v * v
        decays.append(decay_of(e, rate, fallback))
    return decays


def decay_of(e, rate, fallback):
    backward = [0.0] * len(e)
    running = 0.0
    for k in range(len(e) - 1, -1, -1):
        running += e[k]
        backward[k] = running
    total = max(backward[0], 1e-30)
    k5 = k25 = None
    for k, value in enumerate(backward):
        level = 10 * math.log10(max(value / total, 1e-30))
        if k5 is None and level <= -5:
            k5 = k
        if level <= -25:
            k25 = k
            break
    if k5 is None or k25 is None or k25 <= k5:
        return fallback
    return min(max(3.0 * (k25 - k5) / rate, 0.03), 3.0)


def coherence(a, b, start, end):
    sa = sum(x * x for x in a[start:end])
    sb = sum(x * x for x in b[start:end])
    return sum(x * y for x, y in zip(a[start:end], b[start:end])) / math.sqrt(sa * sb)


def report(room, rate, channels):
    """Prints the analysis of one written room and returns whether it passes."""
    natural = room["natural"]
    decays = band_decays(channels, rate, natural)
    broadband = decay_of([sum(ch[k] ** 2 for ch in channels) for k in range(len(channels[0]))],
                         rate, natural)
    peak = max(abs(v) for ch in channels for v in ch)
    before_fade = max(abs(v) for ch in channels for v in ch[-FADE_OUT_SAMPLES - 480:-FADE_OUT_SAMPLES])
    end_db = 20 * math.log10(max(before_fade, 1e-30) / peak)
    total = sum(v * v for ch in channels for v in ch)

    ok = True
    print("%s: natural decay %.3f s, energy %.4f, peak %.3f, level before fade-out %.1f dB"
          % (room["name"], natural, total, peak, end_db))
    print("  band      Hz  measured  natural  ratio  designed  coherence (target)")
    start, end = int(0.010 * rate), int(0.400 * rate)
    for band, hz in enumerate(BAND_HZ):
        ratio = decays[band] / natural
        good = abs(ratio - 1) <= TOLERANCE
        ok = ok and good
        coefficients = band_filter(band, rate)
        left = run_filter(coefficients, channels[0])
        right = run_filter(coefficients, channels[1])
        x = 2 * math.pi * hz / SPEED_OF_SOUND * room["spacing"]
        print("  %d    %5d    %.3f    %.3f   %.2f   %.3f     %+.2f (%.2f)%s"
              % (band, hz, decays[band], natural, ratio, natural * BAND_DECAY_TILT[band],
                 coherence(left, right, start, end), abs(math.sin(x) / x), "" if good else "  <- off"))
    good = abs(broadband / natural - 1) <= TOLERANCE
    print("  broadband         %.3f    %.3f   %.2f%s" % (broadband, natural, broadband / natural,
                                                          "" if good else "  <- off"))
    quiet = end_db < -100
    if not quiet:
        print("  the tail does not fall below -100 dB before the fade-out")
    return ok and good and quiet


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT
    ok = True
    os.makedirs(out, exist_ok=True)
    for room in ROOMS:
        # Band filters overlap and the early part adds its own energy, so the tail's
        # design decays are corrected until the analysis measures the intended ones.
        room["calibration"] = [1.0] * len(BAND_HZ)
        for _ in range(CALIBRATION_ROUNDS):
            measured = band_decays(build_room(room), RATE, room["natural"])
            for band in range(len(BAND_HZ)):
                room["calibration"][band] *= room["natural"] * BAND_DECAY_TILT[band] / measured[band]
        path = os.path.join(out, room["file"])
        write_wav(path, build_room(room))
        rate, channels = read_wav(path)
        ok = report(room, rate, channels) and ok
    if not ok:
        print("FAILED: a room's decay is more than 15 % off its natural decay")
        return 1
    print("all rooms within 15 % of their natural decays")
    return 0


if __name__ == "__main__":
    sys.exit(main())

// Writes the start-up sound: 12.8 s of 150 BPM four-on-the-floor in A minor, stereo 16-bit
// 44.1 kHz PCM with two cue points.
//
// Every build must write the same bytes, so the generator uses only exactly rounded double
// arithmetic (+ - * / sqrt floor): its own noise source and its own sine, no library
// distributions or transcendental functions whose last bits vary between libraries or flags.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBeat = 17640; // 400 ms, 150 BPM
constexpr int kFrames = 32 * kBeat; // 12.8 s
constexpr int kCue = 16 * kBeat; // 6.4 s: the quieter half starts here
constexpr int kLastBeat = 25; // 10.0 s: the final hit
constexpr int kFadeFrom = 10 * kRate + kRate * 2 / 5; // 10.4 s
constexpr int kSilence = 496125; // 11.25 s: digital silence from here on
constexpr double kPi = 3.14159265358979323846;
constexpr double kSecondHalfPower = 0.39810717055349725; // 10^(-4/10): 4 dB quieter
constexpr double kPeak = 0.95; // -0.45 dBFS: near full scale, never clipping

struct Track
{
    std::vector<double> left = std::vector<double>(kFrames);
    std::vector<double> right = std::vector<double>(kFrames);

    void add(int frame, double value, double pan) // pan -1 (left) .. 1 (right)
    {
        if (frame < 0 || frame >= kFrames)
            return;
        left[frame] += value * (1 - pan) * 0.5;
        right[frame] += value * (1 + pan) * 0.5;
    }
};

// sin(2 pi cycles): fold into a quarter period, then a Taylor series good to 1e-7.
double sine(double cycles)
{
    double x = cycles - std::floor(cycles + 0.5); // -0.5 .. 0.5
    if (x > 0.25)
        x = 0.5 - x;
    else if (x < -0.25)
        x = -0.5 - x;
    const double a = 2 * kPi * x;
    const double a2 = a * a;
    double term = a;
    double sum = a;
    for (int n = 1; n <= 6; ++n) {
        term *= -a2 / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

// Per-sample factor of an exponential decay with time constant tau (s): exp(-1 / (tau rate)).
double decayFactor(double tau)
{
    const double x = 1 / (tau * kRate);
    return 1 - x + x * x / 2 - x * x * x / 6;
}

// xorshift32: tiny, and the same sequence everywhere.
class Noise
{
public:
    double next() // -1 .. 1
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return double(m_state) / 2147483648.0 - 1;
    }

private:
    std::uint32_t m_state = 0x2545f491;
};

// Linear 5 ms fade at the end of a voice so that cutting it off does not click.
double endGate(int i, int length)
{
    const int fade = kRate / 200;
    return length - i < fade ? double(length - i) / fade : 1.0;
}

// Sine sweep from 160 Hz down to A1 (55 Hz, in tune with the key), starting a twelfth of a cycle
// in: loud from its first sample, without the full step of starting at the crest.
void kick(Track &out, int at, double gain)
{
    const int length = kRate * 7 / 20;
    const double pitchDecay = decayFactor(0.035);
    const double ampDecay = decayFactor(0.16);
    double phase = 1.0 / 12;
    double pitch = 1;
    double amp = gain;
    for (int i = 0; i < length; ++i) {
        out.add(at + i, amp * sine(phase) * endGate(i, length), 0);
        phase += (55 + 105 * pitch) / kRate;
        pitch *= pitchDecay;
        amp *= ampDecay;
    }
}

// High-passed noise (first difference) with an exponential decay: hats and the closing crash.
void hat(Track &out, Noise &noise, int at, double gain, double tau, double seconds, double pan)
{
    const int length = int(seconds * kRate);
    const double decay = decayFactor(tau);
    double previous = noise.next();
    double amp = gain;
    for (int i = 0; i < length; ++i) {
        const double current = noise.next();
        out.add(at + i, amp * (current - previous) * endGate(i, length), pan);
        previous = current;
        amp *= decay;
    }
}

struct Note
{
    double hz;
    double gain;
    double attack; // s, linear rise
    double tau; // s, exponential decay after the attack
    double seconds;
    int harmonics; // 1/k partials: 1 is a sine, more is brighter, towards a sawtooth
    double pan;
};

void tone(Track &out, int at, const Note &note)
{
    const int length = int(note.seconds * kRate);
    const int attack = int(note.attack * kRate);
    const double decay = decayFactor(note.tau);
    double phase = 0;
    double amp = note.gain;
    for (int i = 0; i < length; ++i) {
        double value = 0;
        for (int k = 1; k <= note.harmonics; ++k)
            value += sine(k * phase) / k;
        const double rise = i < attack ? double(i) / attack : 1.0;
        out.add(at + i, amp * rise * value * endGate(i, length), note.pan);
        phase += note.hz / kRate;
        if (i >= attack)
            amp *= decay;
    }
}

// Am - F - C - G, one chord per four beats; the piece ends G (one beat) then Am.
struct Chord
{
    double bass; // Hz
    double tones[3]; // Hz, the triad an octave or two above
};
const Chord kAm = {55.0, {220.0, 261.625565, 329.627557}};
const Chord kF = {43.653529, {174.614116, 220.0, 261.625565}};
const Chord kC = {65.406391, {195.997718, 261.625565, 329.627557}};
const Chord kG = {48.999429, {195.997718, 246.941651, 293.664768}};

const Chord &chordAt(int beat)
{
    static const Chord *const bars[] = {&kAm, &kF, &kC, &kG, &kAm, &kF};
    if (beat == kLastBeat)
        return kAm;
    return beat / 4 < 6 ? *bars[beat / 4] : kG;
}

// Notes that start before the cue go to `first`, later ones to `second`, so the level step
// at the cue comes with the notes and never cuts one in the middle.
void arrange(Track &first, Track &second)
{
    Noise noise;
    const int quarter = kBeat / 4; // 100 ms
    for (int beat = 0; beat < kLastBeat; ++beat) {
        const int at = beat * kBeat;
        Track &out = at < kCue ? first : second;
        const Chord &chord = chordAt(beat);

        kick(out, at, 1.0);
        hat(out, noise, at + quarter, 0.10, 0.012, 0.05, -0.4);
        hat(out, noise, at + 2 * quarter, 0.16, 0.035, 0.095, 0);
        hat(out, noise, at + 3 * quarter, 0.10, 0.012, 0.05, 0.4);
        // Off-beat bass, up an octave on the last beat of each bar to lead into the next.
        const double bassHz = beat % 4 == 3 ? 2 * chord.bass : chord.bass;
        tone(out, at + 2 * quarter, {bassHz, 0.30, 0.004, 0.12, 0.18, 6, 0});
        // A plucked arpeggio over the triad, one note per 100 ms.
        static const int pattern[] = {0, 1, 2, 1};
        for (int step = 0; step < 4; ++step)
            tone(out, at + step * quarter,
                {2 * chord.tones[pattern[step]], 0.07, 0.002, 0.07, 0.095, 2,
                    step % 2 ? 0.5 : -0.5});
        if (beat % 4 == 0) { // a held chord per bar; the last bar is one beat long
            const double seconds = std::min(4, kLastBeat - beat) * 0.4;
            for (const double hz : chord.tones)
                tone(out, at, {hz, 0.06, 0.08, 2.0, seconds, 2, 0});
        }
    }

    // The final hit: kick, a long bass note, the tonic chord and a soft crash, all decaying.
    const int at = kLastBeat * kBeat;
    const double ring = double(kSilence - at) / kRate;
    kick(second, at, 1.0);
    tone(second, at, {kAm.bass, 0.35, 0.004, 0.35, ring, 6, 0});
    for (const double hz : kAm.tones)
        tone(second, at, {hz, 0.07, 0.004, 0.4, ring, 2, 0});
    hat(second, noise, at, 0.12, 0.3, ring, 0);
}

// Smoothstep fade to zero between 10.4 s and 11.25 s, and nothing after.
void fadeOut(Track &track)
{
    for (int i = kFadeFrom; i < kFrames; ++i) {
        const double x = i < kSilence ? double(i - kFadeFrom) / (kSilence - kFadeFrom) : 1.0;
        const double w = 1 - x * x * (3 - 2 * x);
        track.left[i] *= w;
        track.right[i] *= w;
    }
}

double dot(const Track &a, const Track &b, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += a.left[i] * b.left[i] + a.right[i] * b.right[i];
    return sum;
}

// first + g * second, with g chosen so that the power after the cue is 4 dB below the power
// before it; then scaled to the target peak.
Track mix(const Track &first, const Track &second)
{
    const double before = dot(first, first, 0, kCue); // `second` is silent before the cue
    const double aa = dot(first, first, kCue, kFrames);
    const double ab = dot(first, second, kCue, kFrames);
    const double bb = dot(second, second, kCue, kFrames);
    // Solve bb g^2 + 2 ab g + aa = target for the positive root.
    const double target = kSecondHalfPower * before;
    const double g = (-ab + std::sqrt(ab * ab - bb * (aa - target))) / bb;

    Track out;
    double peak = 0;
    for (int i = 0; i < kFrames; ++i) {
        out.left[i] = first.left[i] + g * second.left[i];
        out.right[i] = first.right[i] + g * second.right[i];
        peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
    }
    const double scale = kPeak / peak;
    for (int i = 0; i < kFrames; ++i) {
        out.left[i] *= scale;
        out.right[i] *= scale;
    }
    return out;
}

std::int16_t toPcm(double value)
{
    return std::int16_t(std::floor(value * 32767 + 0.5));
}

void put16(std::string &out, std::uint16_t v)
{
    out += char(v & 0xff);
    out += char(v >> 8);
}

void put32(std::string &out, std::uint32_t v)
{
    put16(out, std::uint16_t(v & 0xffff));
    put16(out, std::uint16_t(v >> 16));
}

// RIFF WAVE: "fmt ", "data", then "cue " with points at frame 0 and at the cue.
std::string wave(const Track &track)
{
    const std::uint32_t dataBytes = kFrames * 4;
    const std::uint32_t cueBytes = 4 + 2 * 24;
    std::string out;
    out += "RIFF";
    put32(out, 4 + (8 + 16) + (8 + dataBytes) + (8 + cueBytes));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 2);
    put32(out, kRate);
    put32(out, kRate * 4);
    put16(out, 4);
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    for (int i = 0; i < kFrames; ++i) {
        put16(out, std::uint16_t(toPcm(track.left[i])));
        put16(out, std::uint16_t(toPcm(track.right[i])));
    }
    out += "cue ";
    put32(out, cueBytes);
    put32(out, 2);
    const std::uint32_t points[] = {0, kCue};
    for (std::uint32_t id = 0; id < 2; ++id) {
        put32(out, id);
        put32(out, points[id]); // position
        out += "data";
        put32(out, 0); // chunk start
        put32(out, 0); // block start
        put32(out, points[id]); // sample offset
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    Track first;
    Track second;
    arrange(first, second);
    fadeOut(first);
    fadeOut(second);
    const std::string bytes = wave(mix(first, second));

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "soundgen: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("soundgen: wrote %s (%zu bytes)\n", argv[1], bytes.size());
    return 0;
}

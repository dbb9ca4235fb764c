/* Writes the online-order notification sound: a short two-note chime as a 16-bit mono PCM WAV
 * file (the path is the one argument). Run by the build to place it among the app's assets. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#define RATE 22050
#define NOTE_SAMPLES (RATE * 22 / 100)

static void put16(FILE* f, uint16_t v) {
    fputc(v & 0xff, f);
    fputc(v >> 8, f);
}

static void put32(FILE* f, uint32_t v) {
    put16(f, (uint16_t)(v & 0xffff));
    put16(f, (uint16_t)(v >> 16));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <out.wav>\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "wb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    const double notes[2] = {880.0, 1318.5};
    const uint32_t samples = 2 * NOTE_SAMPLES;
    const uint32_t bytes = samples * 2;
    fwrite("RIFF", 1, 4, f);
    put32(f, 36 + bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1); /* PCM */
    put16(f, 1); /* mono */
    put32(f, RATE);
    put32(f, RATE * 2);
    put16(f, 2);
    put16(f, 16);
    fwrite("data", 1, 4, f);
    put32(f, bytes);
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < NOTE_SAMPLES; ++i) {
            const double t = (double)i / RATE;
            const double attack = i < 200 ? i / 200.0 : 1.0;
            const double decay = exp(-6.0 * t);
            const double v = sin(2.0 * M_PI * notes[n] * t) * attack * decay * 0.5;
            put16(f, (uint16_t)(int16_t)lrint(v * 32767.0));
        }
    }
    return fclose(f) == 0 ? 0 : 1;
}

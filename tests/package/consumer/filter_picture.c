/* A program of someone else's, built against the installed library alone:
 * it filters a noisy picture it makes and checks that the call succeeds and
 * changes the picture. Exit status 0 when it does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kestrova/kestrova.h>

enum { kWidth = 96, kHeight = 64 };

/* A grey ramp under noise from a fixed linear congruential sequence. */
static void MakeNoisyPicture(unsigned char* bits) {
  unsigned state = 12345u;
  for (int i = 0; i < kWidth * kHeight * 3; ++i) {
    state = state * 1103515245u + 12345u;
    const int noise = (int)((state >> 16) % 61u) - 30;
    const int value = 40 + (i / 3 % kWidth) * 2 + noise;
    bits[i] = (unsigned char)(value < 0 ? 0 : value > 255 ? 255 : value);
  }
}

int main(void) {
  if (KS_GLOBALversion() != KESTROVA_VERSION) {
    fprintf(stderr, "library version %d, header %d\n", (int)KS_GLOBALversion(), KESTROVA_VERSION);
    return 1;
  }
  static unsigned char bits[kWidth * kHeight * 3], before[sizeof bits];
  MakeNoisyPicture(bits);
  memcpy(before, bits, sizeof bits);
  const int32_t code = KS_GLOBALfilter(
      bits, kWidth, kHeight, KS_LIGHT_KNN + KS_LEVEL_AVERAGE * KS_LEVEL_STEP, 0.2f, KS_TYPE_KNN);
  if (code != KS_OK) {
    fprintf(stderr, "KS_GLOBALfilter: %s\n", KS_errorString(code));
    return 1;
  }
  size_t changed = 0;
  for (size_t i = 0; i < sizeof bits; ++i)
    changed += bits[i] != before[i];
  printf("KS_OK, %zu of %zu bytes changed\n", changed, sizeof bits);
  return changed > sizeof bits / 2 ? EXIT_SUCCESS : EXIT_FAILURE;
}

#pragma once

// One row of the one-pass conversion, written for AVX2: src holds cols
// pixels of 3 or 4 bytes (blue, green, red first); gray receives cols bytes,
// rgb 3 x cols. Its file is compiled for AVX2 and includes no OpenCV, Qt or
// standard header, so none of their inline functions is ever compiled for
// AVX2; call it only after the CPU check.
void grayAndRgbRowAvx2(const unsigned char* src, int channels, int cols, unsigned char* gray, unsigned char* rgb);

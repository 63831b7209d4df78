// A 64-bit FNV-1a hash of what a benchmark computes, printed so that two
// builds can be compared for equal outputs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct OutputHash {
  uint64_t value = 14695981039346656037ull;

  void Bytes(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; i++) value = (value ^ p[i]) * 1099511628211ull;
  }
  template <typename T>
  void Value(const T& v) {
    Bytes(&v, sizeof(v));
  }
  // count elements of an array, nothing for a missing one
  template <typename T>
  void Array(const T* data, size_t count) {
    Value(count);
    if (data) Bytes(data, count * sizeof(T));
  }
  void Print(const char* what) const {
    fprintf(stderr, "output hash %s: %016llx\n", what, static_cast<unsigned long long>(value));
  }
};

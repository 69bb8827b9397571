// Self-wiping containers for passwords, keys and plain text. Their memory is cleared with
// explicit_bzero when they shrink, are reassigned or die, so secrets do not linger in freed memory.
#pragma once

#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {

// An allocator that wipes every block before it goes back to the heap.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;
// Note: short texts live inside the object (small-string buffer); SecureString wipes that too.
class SecureString : public std::basic_string<char16_t, std::char_traits<char16_t>, WipingAllocator<char16_t>> {
 public:
  using Base = std::basic_string<char16_t, std::char_traits<char16_t>, WipingAllocator<char16_t>>;
  using Base::Base;
  SecureString(const std::u16string& s) : Base(s.data(), s.size()) {}
  SecureString(const SecureString&) = default;
  SecureString& operator=(const SecureString&) = default;
  ~SecureString() { Wipe(); }
  // Clears the whole buffer, not just the current text: a text that shrank leaves old characters
  // beyond its end (in the small-string buffer or the heap block).
  void Wipe() {
    explicit_bzero(data(), (capacity() + 1) * sizeof(char16_t));
    clear();
  }
  std::u16string str() const { return std::u16string(data(), size()); }
};

inline void WipeMemory(void* p, size_t n) { explicit_bzero(p, n); }

}  // namespace platform

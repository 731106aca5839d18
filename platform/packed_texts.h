// Many short texts kept back to back in one string, each found by its
// number: a hundred thousand names cost their bytes and an end each, not a
// string each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class PackedTexts {
 public:
  size_t size() const { return ends_.size(); }
  // The bytes of all the texts together.
  size_t bytes() const { return text_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(start, ends_[i] - start);
  }
  // The new text's number.
  size_t add(std::string_view text) {
    text_.append(text);
    ends_.push_back(text_.size());
    return ends_.size() - 1;
  }
  void reserve(size_t count, size_t bytes) {
    ends_.reserve(count);
    text_.reserve(bytes);
  }
  void shrinkToFit() {
    ends_.shrink_to_fit();
    text_.shrink_to_fit();
  }

 private:
  std::string text_;
  std::vector<uint64_t> ends_;
};

// The number of text in texts, added at the end when it is not among the
// last few: texts that come in runs (the folders of files listed folder by
// folder) are each kept about once, without a table of them all; one met
// again after many others is kept again.
inline uint32_t InternRecent(std::vector<std::string>& texts, std::string_view text) {
  constexpr size_t kLooked = 16;
  for (size_t i = texts.size(); i-- > 0 && texts.size() - i <= kLooked;)
    if (texts[i] == text) return static_cast<uint32_t>(i);
  texts.emplace_back(text);
  return static_cast<uint32_t>(texts.size() - 1);
}

}  // namespace kestrel

// The text of a Wine registry file, a line at a time, read as Wine's own
// loader reads it (docs/registry.md lists the rules): the header, "[key]"
// lines, "#link" and "#arch=" lines, values with their escapes and data
// types, hex data continued over lines. The parser keeps nothing: it tells a
// sink what it finds, and decodes a key's values only when the sink takes
// the key, so that keys nobody asked for cost little more than a glance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace kestrel {

class RegistryParseSink {
 public:
  virtual ~RegistryParseSink() = default;

  // A key line begins: its path follows a component at a time, from the
  // top. A key may begin again before its end, when its name turns out to
  // need decoding; the components told again are the same.
  virtual void keyBegin() = 0;
  // The next component, as written (not folded). False when the key is of
  // no interest: nothing more of it is told, its values are read past.
  virtual bool keyPart(std::string_view part) = 0;
  // Every component was told: true to take the key's link mark and values.
  virtual bool keyEnd() = 0;

  // Under a key taken: a "#link" line.
  virtual void link() = 0;
  // Under a key taken: a value of that name ("" for the default), its data
  // still unread. False to read it past.
  virtual bool valueWanted(std::string_view name) = 0;
  // The data of the value last wanted: type REG_NONE and no bytes when it
  // does not parse.
  virtual void value(RegistryValue value) = 0;
};

class RegistryParser {
 public:
  // arch is the "#arch=" of a file read before, which this one must agree
  // with ("" for none); the first one met sets it.
  RegistryParser(RegistryParseSink& sink, std::string& arch) : sink_(sink), arch_(arch) {}

  // One line, without its "\n". False once the rest of the file is to be
  // ignored: the first line was no header, or an "#arch=" did not agree.
  bool line(std::string_view raw);
  // The end of the file, where a hex value still waiting for its next line
  // is malformed.
  void finish();

 private:
  // A key line that does not parse leaves no current key, so its values are
  // dropped with it, as the loader does. Taken: the sink wants the key.
  enum class At { NoKey, Passed, Taken };

  void keyLine(std::string_view text);
  bool plainKey(std::string_view name);
  void valueLine(std::string_view text);
  void continueHex(std::string_view text);
  void store(RegistryValue value);
  void reach();

  struct Hex {
    uint32_t type;
    std::string bytes;
  };

  RegistryParseSink& sink_;
  std::string& arch_;
  bool headerSeen_ = false;
  At at_ = At::NoKey;
  bool wanted_ = false;  // the value being read is stored
  std::optional<Hex> hex_;
  std::u16string units_;  // reused for every name, so that a long file does not allocate per line
};

// Value data as the files hold it: strings are UTF-16LE.
bool IsRegistryStringType(uint32_t type);
// The text of a string value up to its first zero unit, in UTF-8.
std::string RegistryStringText(const RegistryValue& value);
// UTF-16LE bytes in UTF-8, zeros kept (an odd last byte is dropped).
std::string RegistryUtf16ToUtf8(std::string_view littleEndian);

}  // namespace kestrel

/*
 * Turns the start parameters into StartOptions and, as a separate later step, those options into
 * the compiler's folder. The first parameter alone chooses the mode, and the disk is not asked
 * about it when it is the IDE's keyword. The IDE request and the registry search come in as
 * functions, so neither runs unless the options call for it.
 */
#include "app/command_line.h"

#include <limits>

namespace kestrel {

int64_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > limit) value = limit;  // a handle never gets near; saturate instead of overflowing
  }
  const auto result = static_cast<int64_t>(value);
  // The magnitude is at most the int64_t maximum, so negating it cannot overflow; " -12x" gives
  // -12.
  return negative ? -result : result;
}

StartOptions ParseCommandLine(const std::vector<std::string>& parameters, FileSystem& fs) {
  StartOptions options;
  options.parameters = parameters;
  // An empty first parameter counts as none, which also keeps first[0] below valid.
  if (parameters.empty() || parameters[0].empty()) return options;
  const std::string& first = parameters[0];
  if (first == "jaPBe") {
    options.mode = StartMode::Ide;
    options.ideWindow = parameters.size() > 1 ? ParseDecimal(parameters[1]) : 0;
    return options;
  }
  switch (fs.kind(first)) {
    case PathKind::Folder:
      options.mode = StartMode::Folder;
      options.folder = first;
      break;
    case PathKind::File:
      options.archive = first;
      break;
    case PathKind::Missing:
      if (first[0] == '-') options.unknownOption = first;
      break;
  }
  return options;
}

std::string DetermineCompilerHome(const StartOptions& options, const std::function<std::string()>& requestIdeFolder,
                                  const std::function<std::string()>& discover) {
  switch (options.mode) {
    case StartMode::Folder:
      return options.folder;
    case StartMode::Ide: {
      // A zero handle or an empty function skips the request, and discovery takes over.
      std::string answer = options.ideWindow != 0 && requestIdeFolder ? requestIdeFolder() : std::string();
      return answer.empty() ? discover() : answer;
    }
    case StartMode::Discovery:
      break;
  }
  return discover();
}

}  // namespace kestrel

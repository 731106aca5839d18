/*
 * Looks for a display in the environment, and keeps the toolkit's messages in one global list that
 * the message handler fills. A fatal message ends the process inside the handler; otherwise the
 * destructor puts the earlier handler back and replays the list in order. The mutex guards the
 * list, and because it is global, only one ToolkitStart may exist at a time.
 */
#include "app/toolkit_start.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>

namespace kestrel {

namespace {

bool IsSet(const char* variable) {
  // Set but empty counts as unset: DISPLAY="" names no display.
  const char* value = std::getenv(variable);
  return value && *value;
}

struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

std::mutex heldMutex;
std::vector<HeldMessage>* held = nullptr;
QtMessageHandler previousHandler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::lock_guard lock(heldMutex);
  const std::string category = context.category ? context.category : "";
  if (type != QtFatalMsg) {
    if (held) held->push_back({type, category, text});
    return;
  }
  // The platform's own words say what failed ("could not connect to
  // display :1"); the fatal text only that it did, and what to reinstall.
  QString why = text.section(u'\n', 0, 0);
  // The first match wins, by prefix, so "qt.qpa.xcb" counts too; without one the fatal text's
  // first line stays.
  if (held)
    for (const HeldMessage& message : *held)
      if (message.category.rfind("qt.qpa", 0) == 0) {
        why = message.text.section(u'\n', 0, 0);
        break;
      }
  std::cerr << "kestrel-manager: cannot open the window: " << OneLine(why.toStdString()) << std::endl;
  // Returning would let the toolkit abort; _Exit also skips static destructors and atexit
  // handlers.
  std::_Exit(2);
}

}  // namespace

std::string OneLine(const std::string& text) {
  std::string line = text;
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and become
  // "?".
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return line;
}

std::string MissingDisplay(const std::vector<std::string>& parameters) {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  for (const std::string& parameter : parameters)
    if (parameter == "-platform" || parameter == "--platform") return {};
  return "cannot open the window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
         "kestrel is the command line";
}

ToolkitStart::ToolkitStart() {
  std::lock_guard lock(heldMutex);
  held = new std::vector<HeldMessage>;
  previousHandler = qInstallMessageHandler(HoldMessage);
}

ToolkitStart::~ToolkitStart() {
  std::vector<HeldMessage> messages;
  {
    // The lock ends before the replay, so the earlier handler never runs under it.
    std::lock_guard lock(heldMutex);
    qInstallMessageHandler(previousHandler);
    messages = std::move(*held);
    delete held;
    held = nullptr;
  }
  for (const HeldMessage& message : messages) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    previousHandler(message.type, context, message.text);
  }
}

}  // namespace kestrel

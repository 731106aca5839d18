// Message boxes and the open-file dialog of the window program.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/files/files.h"
#include "platform/interaction.h"

namespace kestrel {

class GuiInteraction : public Interaction {
 public:
  explicit GuiInteraction(FileSystem& fs) : fs_(fs) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  using Interaction::message;
  // The reason, if any, stands below the text.
  void message(const std::string& title, const std::string& text, MessageIcon icon,
               const std::string& reason) override;
  // A text of many lines is shown in a box that scrolls, so every line can be read.
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  int choose(const std::string& title, const std::string& text, MessageIcon icon,
             const std::vector<std::string>& buttons) override;
  std::optional<std::string> chooseFile(const std::string& title, const std::string& startFolder,
                                        const std::vector<FileFilter>& filters) override;
  // A box with the text and "Cancel" while the window keeps painting.
  bool waitUntil(const std::string& text, const std::function<bool()>& ready) override;
  // An information box.
  void notice(const std::string& text) override;

  // Above this many lines a question goes into the scrolling box.
  static constexpr int kPlainBoxLines = 30;

 private:
  FileSystem& fs_;
  QPointer<QWidget> parent_;
};

}  // namespace kestrel

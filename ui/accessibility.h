// What a screen reader is told beyond the captions: names and descriptions
// of controls whose text does not say what they are, and news of a change
// that a sighted user sees by a colour or a caption.
#pragma once

#include <QString>

class QWidget;

namespace kestrel::ui {

// A name, and where the name is not enough, a description.
void Describe(QWidget* widget, const QString& name, const QString& description = {});

// Said once, as it happens, by a screen reader that takes announcements;
// where the toolkit has none, the text becomes the widget's description,
// which a screen reader presents as it changes while the widget has the
// focus, and reads with the widget later.
void Announce(QWidget* widget, const QString& text);

}  // namespace kestrel::ui

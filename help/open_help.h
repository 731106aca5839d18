// Help files without the Windows help viewers: a CHM file opens in our own
// viewer window; any other help file goes to the desktop's default handler,
// only when it is a plain document that cannot run anything.
#pragma once

#include <memory>
#include <string>

namespace kestrel {

class HelpViewer;

// Opens a help file (host path) at a topic, as the Windows viewers would:
// a CHM file in viewer, made when first needed and reused after, anything
// else with the desktop's default handler when it is a plain document.
// Empty when it was opened, else why not, for the user.
std::string OpenHelpFile(std::unique_ptr<HelpViewer>& viewer, const std::string& hostPath, const std::string& topic);

// A file the desktop may open: a document type, not a program, script or
// launcher, and not marked executable.
bool SafeForDesktopHandler(const std::string& hostPath);

}  // namespace kestrel

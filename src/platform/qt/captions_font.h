// The captions' own font: the glyphs of AR PL UMing CN that the program's texts use, cut
// out by the build into the assets folder (fonts/captions-ming.ttf) under the family
// "AR PL UMing Varnel". Drawn from it, the captions look exactly as from the whole face,
// which stays the fallback for every character the cut lacks, but keep a few hundred kB
// of font in memory instead of some 4 MB.
#pragma once

#include <QString>

namespace varnel::qt {

inline constexpr const char* kCaptionsFontFamily = "AR PL UMing Varnel";

// Makes the cut known to this process's fonts; false when it is missing or unreadable
// (the captions then come from the whole face). Safe on any thread once the application
// object exists; texts laid out before it returns do not use it.
bool registerCaptionsFont(const QString& assetsDirectory);

}  // namespace varnel::qt

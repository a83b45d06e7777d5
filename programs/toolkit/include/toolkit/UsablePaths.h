// Whether a file or program a command line names can be used, asked before a program starts
// its work: a path that cannot be written costs one line at once, not a failed run at the end.
//
//   if (const std::string why = toolkit::whyNotWritable(wavPath); !why.empty())
//       return parser.unusable("cannot write --wav " + wavPath + ": " + why);
#pragma once

#include <string>

namespace toolkit {

// "" when a file can be written at `path`, else why not ("No such file or directory"). A file
// that is not there yet is made and removed again; one that is there is left as it is.
std::string whyNotWritable(const std::string& path);

// "" when `path` names a program this process can start (executable, and an ELF file or a
// script), else why not.
std::string whyNotRunnable(const std::string& path);

}  // namespace toolkit

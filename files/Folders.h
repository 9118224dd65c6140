// Folders: making the ones a file needs, and checking that one can take a new file.
#pragma once

class LogBase;
class StringBuffer;

// Creates every missing folder of the path. An empty path counts as existing.
// Fails (and logs) when a component exists and is not a folder, or cannot be made.
// With ownerOnly the folders made are open to their owner only.
bool ensureDirectoryPath(const char* dirPath, LogBase& log, bool ownerOnly = false);
// Creates every missing folder of the folder part of a file path; the folder part
// goes to folderOut ("" when the path has none).
bool ensureParentDirectory(const char* filePath, StringBuffer& folderOut, LogBase& log, bool ownerOnly = false);

// Whether the folder of a file about to be written can take it, checked before any
// work that leads up to the write: the folder exists and accepts new files, or the
// file exists and may be written in place (as writeEntireFileStreamed does when its
// folder refuses new files). False, with an error line and "folder" (its full path)
// in the log, otherwise. Whether the file itself can be replaced is left to the write.
bool checkOutputFolder(const char* path, LogBase& log);

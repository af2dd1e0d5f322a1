// The component package's tag list: the device names or keys the package
// applies to, from the package file's sw_key elements and the tag option.
// Process-wide, empty at load, each tag once in the order of first addition;
// it only grows.
#pragma once

#include <string>
#include <vector>

// The process-wide tag list.
const std::vector<std::string>& GetTags();

// 1 when the tag was appended, 0 when the list already held it (byte for byte).
int AddTag(const std::string& tag);

// Adds the name attribute of every "/vlm_package/sw_keys/sw_keys_and/sw_key"
// element of the package file, trimmed of blanks and tabs, in document order;
// a missing file adds nothing. Answers 0.
int readTagsFromComponentXML(const std::string& fileName);

// The tags in list order joined with ", ".
std::string JoinTags();

// Empties the list (tests only).
void ClearTagsForTesting();

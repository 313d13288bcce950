// Where the tests find the programs of their build and the files of their source tree.
#pragma once

#include <filesystem>
#include <string>

#include "common/util.hpp"

// The source tree this build was made from: the tests' own files (golden lists, fuzz corpora)
// and files a test writes anew on request. Delivered data is read like the programs read it,
// below velmora::root_directory().
const std::filesystem::path& velmora_source_dir();

// A program of this build: the test programs lie beside the others in bin/.
inline std::string velmora_program(const std::string& name) { return (velmora::program_directory() / name).string(); }

// The build tree above bin/: what the build installed for the tests besides the programs, such
// as the npm packages of node/tools.
inline std::filesystem::path velmora_build_dir() { return velmora::program_directory().parent_path(); }

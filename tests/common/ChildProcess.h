// Runs the test program itself as a child process, for the tests that need a
// real start and end of the common unit (see main.cpp).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Starts Program (as given, relative paths taken from Folder) in Folder with
// Args (UTF-8), waits for it and answers its output lines "name=value" as a
// map; a line without "=" is kept under its text with an empty value.
std::map<std::string, std::string> RunChild(const std::filesystem::path& Folder, const std::string& Program,
                                            const std::vector<std::string>& Args);
// The same, answering the output's lines in order.
std::vector<std::string> RunChildLines(const std::filesystem::path& Folder, const std::string& Program,
                                       const std::vector<std::string>& Args);

// Saves Text to Path with the whole-file writer named (qnStringToFile,
// qnStringToFile2, qnWriteFile, qnSafeWriteFile) in this process: "saved",
// or "error: " and the message. The program's "--save" prints the same.
std::string SaveWithWriter(const std::string& Writer, const std::string& Path, const std::string& Text);

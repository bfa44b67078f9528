// The option table that the command line and configuration files share.
#pragma once

#include <cstdint>
#include <string>

// Decimal number after a key: leading white space, an optional sign, digits
// up to the first other character; reduced modulo 2^16 to a signed value.
int16_t parse_number(const char* text);

enum class OptionSource { command_line, config_file };

// Applies the first option of the table whose key the argument begins with.
// 'lowered' is the argument lower-cased with a leading '-' made '/';
// 'original' is as written (the name after "/c=" keeps its case). Returns
// false when no key matched. "/c=" reads its file with read_config_file
// (given by the command line; a configuration file has no "/c=").
bool apply_option(const std::string& lowered, const std::string& original, OptionSource source,
                  void (*read_config_file)(const std::string& name) = nullptr);

// What apply_option would make of the argument, without applying it.
enum class OptionKind { none, help, other };
OptionKind option_kind(const std::string& lowered, OptionSource source);

// An absolute path: it begins with '/' and holds a second '/' before its
// first '=' (if any), where no option has one ("/c=/etc/x" is an option).
bool is_path_argument(const std::string& text);

// A name fills the first free slot of input, scan and output names; false
// when none is free.
bool take_name(const std::string& name);

// A wildcard specification: its list is written into the input file, which
// is then taken (the run stops when the question about the list is answered
// no or not at all).
void write_file_list(const std::string& specification);

// Lower-cases A to Z and turns a leading '-' into '/'.
std::string lower_option(const std::string& text);

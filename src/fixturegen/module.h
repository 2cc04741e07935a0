// A fixture module as its source describes it: the targets it is built for,
// the chain of assignments its function `foo` makes, and the variables it
// exports. Every variable that foo refers to and the module does not export
// is one of its needs.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace fixturegen {

struct Target;

struct Variable {
    std::string name;
};

// The right-hand side of an assignment: a constant, or the value of a
// variable (one written earlier in the chain, or one foo only reads).
using Operand = std::variant<std::int32_t, Variable>;

struct Assignment {
    std::string target;
    Operand source;
};

struct Module {
    std::string name;         // the object is <name>.o
    std::string source_file;  // the FILE symbol: the source's own file name
    std::vector<const Target*> targets;
    std::vector<Assignment> chain;
    std::vector<std::string> exports;
};

// A variable of the module, and whether the module exports it (defines it)
// or needs it.
struct ModuleVariable {
    std::string name;
    bool exported = false;
};

// The variables foo refers to, in the order of its first reference to each:
// within one assignment the value is fetched before it is stored. Exported
// variables that foo never touches follow, in the order they are exported.
// Linear in the length of the chain.
std::vector<ModuleVariable> referenced_variables(const Module& module);

bool is_exported(const Module& module, const std::string& name);

}  // namespace fixturegen

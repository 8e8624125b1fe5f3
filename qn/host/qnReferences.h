// The authors' reference of the script interface: every unit a script can
// name in its uses clause ("System", which every script has, "Classes" and
// one unit per registered script class), each with its types, constants,
// functions and classes, each class with its properties and methods, all in
// the declaration texts the compiler was given. It is made from the
// program's own registrations, never written by hand: one compilation of a
// script that uses every unit runs with the compiler's declaration hook set,
// and whatever is declared meanwhile goes into the unit whose class was being
// imported then.
//
// Which units there are depends on the script classes registered when it
// runs: a program that wants its reference whole starts all its units first
// (tools/qnreference does).
//
// A declaration that a derived class repeats from an ancestor (the root's
// "Breakpoint", published properties) is listed with the ancestor only, and
// a type, constant or function registered by several units with the unit
// that declared it first.
//
// Main thread only.
#pragma once

#include <string>

namespace qn {

// The reference as Markdown (UTF-8). Notes holds the one-line descriptions,
// one per line: a key, a tab and the text; keys are a unit's name, a type's,
// constant's, function's or class's name, or "Class.Member"; blank lines and
// lines starting with "#" are skipped. A note whose key names nothing of the
// reference raises Exception "Reference note for an unknown name: KEY", so
// that notes cannot outlive what they describe.
std::string qnScriptReference(const std::string& Notes);

}  // namespace qn

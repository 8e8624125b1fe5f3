// The engine's standard class imports: the root classes TObject, TPersistent
// and TComponent (unit "SYSTEM"), and the subset of the platform's class
// library that unit "CLASSES" gives scripts (string lists, a bit set, a text
// parser, collections and, with Streams, the stream classes).
//
// Each import has two halves. The compile half declares constants, types and
// compile-time classes (imported by name) with their member declarations to
// one compilation; it must run inside OnUses, the "SYSTEM" half before any
// other class import of the compilation. The run-time half adds the members
// scripts call to the platform classes' records of the process-wide run-time
// class importer.
//
// Invariants: the order of declarations and of run-time members is fixed
// (later registrations of a name win, and hosts may add more); every
// run-time member is a constant adapter, so running a run-time half again (a
// host does it for every compilation) adds nothing to the records. Some
// compile-time declarations name types that no compilation knows
// (THANDLE, TCOLLECTIONITEMCLASS, and TSTREAM without Streams): they are
// skipped without a message, while their run-time members exist.
//
// Component states: the Byte constants csLoading .. csFixups are bit masks,
// bit n for the n-th state of the platform's order (csLoading = 1, csReading
// = 2, csWriting = 4, csDestroying = 8, csDesigning = 16, csAncestor = 32,
// csUpdating = 64, csFixups = 128), and COMPONENTSTATE reads those eight
// states as one byte of the same bits, so a script tests a state with
// "(ComponentState and csDestroying) <> 0".
//
// Traps: stream positions and sizes are 32-bit on the script side; a value
// beyond the Longint range raises EStreamError rather than wrapping. The
// buffer of TStream READ/WRITE/READBUFFER/WRITEBUFFER is a string passed by
// value: the count is clamped to its length, and bytes read into it never
// reach the script (it sees the count, and the position moves).
#pragma once

namespace qn {

class TScPascalCompiler;
class TScRuntimeClassImporter;

// Constants csLoading .. csFixups, the record TRect, and the classes
// TOBJECT, TPERSISTENT and TCOMPONENT.
void ScCompileImportStd(TScPascalCompiler* Compiler);
// The members of TObject, TPersistent and TComponent.
void ScRuntimeImportStd(TScRuntimeClassImporter* Importer);

// Constants, types and classes of the Classes subset; needs the "SYSTEM"
// half first. Without Streams the stream classes and the stream and file
// members of the string lists are left out.
void ScCompileImportClasses(TScPascalCompiler* Compiler, bool Streams);
void ScRuntimeImportClasses(TScRuntimeClassImporter* Importer, bool Streams);

}  // namespace qn

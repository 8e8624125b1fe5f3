// See qnReferences.h.
#include "qn/host/qnReferences.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/host/qnEngineScripts.h"

namespace qn {

namespace {

// One listed declaration. Name serves for sorting, duplicate checks and note lookup, while Text
// goes onto the page as it stands. Two items count as the same only when the names match ignoring
// case and the texts match exactly.
struct TRefItem {
  std::string Name;
  std::string Text;  // the declaration as the reference shows it
};

// Parent is kept as the declaration spelled it and is resolved through ClassNamed each time, so it
// may be empty or name a class that was not collected.
struct TRefClass {
  std::string Name;
  std::string Parent;
  std::string Unit;
  std::vector<TRefItem> Properties;
  std::vector<TRefItem> Methods;
};

// Classes holds names only; the records are in TRefCollection::Classes. RefCollect adds both
// together, and RefMarkdown relies on that when it looks a name up.
struct TRefUnit {
  std::string Name;
  // Already Markdown: links to the units' sections, joined by commas.
  std::string Requires;  // the units it brings along, as registered
  std::vector<TRefItem> Types;
  std::vector<TRefItem> Constants;
  std::vector<TRefItem> Functions;
  std::vector<std::string> Classes;
};

// Everything the compilation declared, by unit and class.
struct TRefCollection {
  // In page order: System, Classes, then the registered units by name. The list is complete before
  // the compilation starts and does not grow during it, so RefCollect can hold a pointer into it.
  std::vector<TRefUnit> Units;
  std::map<std::string, TRefClass> Classes;  // by upper-case name
  std::set<std::string> GlobalNames;         // upper case: first unit wins

  TRefUnit* UnitNamed(const std::string& Name) {
    for (TRefUnit& u : Units)
      if (qnAnsiSameText(u.Name, Name)) return &u;
    return nullptr;
  }
  TRefClass* ClassNamed(const std::string& Name) {
    const auto found = Classes.find(qnAnsiUpperCase(Name));
    return found == Classes.end() ? nullptr : &found->second;
  }
  // Whether an ancestor of Class already lists Member (by its text).
  bool Inherited(const TRefClass& Class, const TRefItem& Member, bool Property) {
    // Classes cannot descend from themselves; the bound only guards the walk.
    TRefClass* c = ClassNamed(Class.Parent);
    // An empty or uncollected parent ends the walk. A member whose text differs from the
    // ancestor's does not count as inherited and is listed again with the descendant.
    for (int depth = 0; c && depth < 64; ++depth, c = ClassNamed(c->Parent)) {
      const std::vector<TRefItem>& list = Property ? c->Properties : c->Methods;
      for (const TRefItem& m : list)
        if (qnAnsiSameText(m.Name, Member.Name) && m.Text == Member.Text) return true;
    }
    return false;
  }
};

std::string RefUtf8(std::string_view Text) { return qnCp1250ToUtf8(qnTrim(Text)); }

// "Type Index1 Index2" as "Name[Index1, Index2]: Type".
std::string RefPropertyText(std::string_view Name, std::string_view Types, std::uint8_t Access) {
  // The first word is the property's own type and the rest are index types: for "Cells", the types
  // "string Integer Integer" give "Cells[Integer, Integer]: string", and "string" alone gives
  // "Cells: string".
  std::vector<std::string> words;
  std::string rest(Types);
  while (true) {
    std::string word;
    IfGrabFirstWord(rest, word);
    if (word.empty()) break;
    words.push_back(word);
  }
  std::string text(Name);
  for (std::size_t i = 1; i < words.size(); ++i) text += (i == 1 ? "[" : ", ") + words[i];
  if (words.size() > 1) text += "]";
  text += ": " + (words.empty() ? std::string() : words[0]);
  if (Access == paReadOnly) text += " (read-only)";
  else if (Access == paWriteOnly) text += " (write-only)";
  return text;
}

// The unit a declaration belongs to: the class being imported, else the
// unit whose uses the compiler handles ("System" before any).
std::string RefUnitOf(const TScDeclaration& D) {
  // While a class is being imported it decides the unit, whatever D.Unit says. Dropping the first
  // letter turns the class name into the unit name, as in TQnModule and QnModule; the registered
  // units are named the same way in qnScriptReference.
  if (const TQnScriptClass* c = ScriptClassBeingImported()) return std::string(c->ClassName()).substr(1);
  if (D.Unit.empty() || D.Unit == "SYSTEM") return "System";
  if (D.Unit == "CLASSES") return "Classes";
  return std::string(D.Unit);
}

// Called through ScDeclarationHook for each declaration reported during the probe's compilation.
// Classes must arrive before their members, because a member whose owner is not yet known is
// dropped.
void RefCollect(TRefCollection& R, const TScDeclaration& D) {
  const std::string unitName = RefUnitOf(D);
  TRefUnit* unit = R.UnitNamed(unitName);
  if (!unit) return;  // a unit the probe did not name
  const std::string kind(D.Kind);
  if (kind == "class") {
    const std::string key = qnAnsiUpperCase(std::string(D.Name));
    // The first declaration of a class wins, which also keeps its name from entering a unit's
    // class list twice.
    if (R.Classes.count(key)) return;
    // For a class, the declaration's text is the name of its parent.
    R.Classes[key] = TRefClass{std::string(D.Name), std::string(D.Text), unit->Name, {}, {}};
    unit->Classes.push_back(std::string(D.Name));
    return;
  }
  if (kind == "method" || kind == "property") {
    // Members are filed under their owner class, not under the unit found above.
    TRefClass* c = R.ClassNamed(std::string(D.Owner));
    if (!c) return;
    const bool property = kind == "property";
    TRefItem item;
    if (property) {
      item = {std::string(D.Name), RefPropertyText(D.Name, D.Text, D.Access)};
    } else {
      // The name comes from the parsed declaration rather than D.Name, so that it agrees with the
      // text shown.
      item = {ParseDeclaration(D.Text).Name, RefUtf8(D.Text)};
    }
    std::vector<TRefItem>& list = property ? c->Properties : c->Methods;
    // Only an exact repeat is dropped; overloads share a name but differ in text, so each stays.
    for (const TRefItem& m : list)
      if (qnAnsiSameText(m.Name, item.Name) && m.Text == item.Text) return;
    list.push_back(std::move(item));
    return;
  }
  std::string name(D.Name);
  if (kind == "function") name = ParseDeclaration(D.Text).Name;
  // Names of the compiler's own ("!OPENARRAYOFU8") are no script's.
  if (name.empty() || name[0] == '!') return;
  // Types, constants and functions share this one set, across all units. A second global of the
  // same name is therefore dropped even if its text differs, unlike an overloaded method.
  if (!R.GlobalNames.insert(qnAnsiUpperCase(name)).second) return;
  if (kind == "type") {
    unit->Types.push_back({name, name + (D.Text.empty() ? std::string() : " = " + RefUtf8(D.Text))});
  } else if (kind == "const") {
    unit->Constants.push_back({name, name + " = " + RefUtf8(D.Text)});
  } else if (kind == "function") {
    unit->Functions.push_back({name, RefUtf8(D.Text)});
  }
}

// ---------------------------------------------------------------------------
// Notes.

struct TRefNotes {
  // By upper-case key: the key as written and the text.
  std::map<std::string, std::pair<std::string, std::string>> Text;
  // Upper-case keys that were looked up and found. qnScriptReference rejects the notes missing
  // from here, so Of should be asked only for names that go onto the page.
  std::set<std::string> Used;

  std::string Of(const std::string& Key) {
    const std::string key = qnAnsiUpperCase(Key);
    const auto found = Text.find(key);
    if (found == Text.end()) return {};
    Used.insert(key);
    return found->second.second;
  }
};

// Reads one note per line: a key, a tab, then the text. Blank lines and lines with "#" in the
// first column are skipped, and the last line needs no line break. Only the first tab separates;
// later ones stay in the text.
TRefNotes RefReadNotes(const std::string& Notes) {
  TRefNotes notes;
  std::size_t start = 0;
  while (start < Notes.size()) {
    std::size_t end = Notes.find('\n', start);
    if (end == std::string::npos) end = Notes.size();
    std::string line = Notes.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (qnTrim(line).empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) throw Exception("Reference note without a tab: " + line);
    const std::string key = qnTrim(line.substr(0, tab));
    // A repeated key, in whatever letter case, replaces the earlier note. The key as written is
    // kept for the error message about unknown names.
    notes.Text[qnAnsiUpperCase(key)] = {key, qnTrim(line.substr(tab + 1))};
  }
  return notes;
}

// ---------------------------------------------------------------------------
// Markdown.

bool RefByName(const TRefItem& A, const TRefItem& B) {
  // The text breaks ties between overloads. std::sort does not keep the order of equal items, so
  // without this the page could differ between runs over the same declarations.
  const std::string a = qnAnsiUpperCase(A.Name), b = qnAnsiUpperCase(B.Name);
  return a != b ? a < b : A.Text < B.Text;
}

// Must give the anchor a Markdown viewer derives from the heading. Lower case is enough for
// one-word headings: "QnModule" becomes "qnmodule".
std::string RefAnchor(const std::string& Heading) { return qnAnsiLowerCase(Heading); }

// Items is a copy because it is sorted here. An empty list writes nothing, not even its heading.
// Prefix is empty for globals and "TQnModule." for members of that class, so a member's note has a
// key such as "TQnModule.Execute".
void RefWriteItems(std::string& Out, const char* Heading, std::vector<TRefItem> Items, TRefNotes& Notes,
                const std::string& Prefix) {
  if (Items.empty()) return;
  std::sort(Items.begin(), Items.end(), RefByName);
  Out += Heading;
  Out += "\n\n";
  for (const TRefItem& item : Items) {
    Out += "- `" + item.Text + "`";
    // Notes are found by name alone, so all overloads of a method show the same one.
    const std::string note = Notes.Of(Prefix + item.Name);
    if (!note.empty()) Out += ": " + note;
    Out += "\n";
  }
  Out += "\n";
}

// Writes the table of units, then a section for each unit with its globals and classes. Looking up
// the notes on the way also marks them as used, which the final check in qnScriptReference depends
// on.
std::string RefMarkdown(TRefCollection& R, TRefNotes& Notes) {
  std::string out =
      "# The script interface\n"
      "\n"
      "Every unit a script can name in its `uses` clause, with everything it\n"
      "declares, in the declaration texts the compiler reads. This page is\n"
      "written by `tools/reference.sh` from the program's own registrations (the\n"
      "notes after the declarations come from `tools/reference/notes.tsv`); do not\n"
      "edit it by hand: the test command fails while it differs from what the\n"
      "tool writes. How to write an application is told in\n"
      "[applications.md](applications.md).\n"
      "\n"
      "`System` is every script's without naming it. A unit brings the units it\n"
      "requires along (\"also declares\"), and a class's members include its\n"
      "ancestors', listed with the ancestor. Letter case does not matter in\n"
      "names.\n"
      "\n"
      "| unit | what it holds |\n"
      "|---|---|\n";
  for (const TRefUnit& u : R.Units) out += "| [" + u.Name + "](#" + RefAnchor(u.Name) + ") | " + Notes.Of(u.Name) + " |\n";
  out += "\n";
  for (const TRefUnit& u : R.Units) {
    out += "## " + u.Name + "\n\n";
    const std::string note = Notes.Of(u.Name);
    if (!note.empty()) out += note + "\n\n";
    if (!u.Requires.empty()) out += "Also declares: " + u.Requires + ".\n\n";
    RefWriteItems(out, "### Types", u.Types, Notes, "");
    RefWriteItems(out, "### Constants", u.Constants, Notes, "");
    RefWriteItems(out, "### Functions", u.Functions, Notes, "");
    std::vector<std::string> classes = u.Classes;
    std::sort(classes.begin(), classes.end(),
              [](const std::string& a, const std::string& b) { return qnAnsiUpperCase(a) < qnAnsiUpperCase(b); });
    for (const std::string& name : classes) {
      const TRefClass& c = *R.ClassNamed(name);
      out += "### " + c.Name + "\n\n";
      out += c.Parent.empty() ? std::string("A class.") : "A class descending from `" + c.Parent + "`.";
      const std::string classNote = Notes.Of(c.Name);
      if (!classNote.empty()) out += " " + classNote;
      out += "\n\n";
      std::vector<TRefItem> properties, methods;
      // Members an ancestor already lists with the same text are left out here. Their notes must
      // be keyed by the ancestor: one keyed by the descendant would stay unused and end in an
      // exception.
      for (const TRefItem& p : c.Properties)
        if (!R.Inherited(c, p, true)) properties.push_back(p);
      for (const TRefItem& m : c.Methods)
        if (!R.Inherited(c, m, false)) methods.push_back(m);
      RefWriteItems(out, "Properties:", properties, Notes, c.Name + ".");
      RefWriteItems(out, "Methods:", methods, Notes, c.Name + ".");
    }
  }
  while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

}  // namespace

// Compiles an empty script that uses every registered unit, collects what the compiler declares
// meanwhile, and renders it as Markdown. Throws on a malformed note or on one that matches nothing
// on the page.
std::string qnScriptReference(const std::string& NotesText) {
  TRefNotes notes = RefReadNotes(NotesText);
  TRefCollection r;
  // The units must all be listed before the compilation, since RefCollect ignores declarations of
  // any other.
  r.Units.push_back({"System", {}, {}, {}, {}, {}});
  r.Units.push_back({"Classes", {}, {}, {}, {}, {}});
  std::vector<TRefUnit> registered;
  for (int i = 0; i < ScriptClassCount(); ++i) {
    const TQnScriptClass* c = ScriptClassAt(i);
    std::string required;
    const std::string list = c->RequiredScriptClasses();
    // Splits the comma-separated list and skips empty parts: "QnDocument,QnScript" becomes
    // "[QnDocument](#qndocument), [QnScript](#qnscript)".
    for (std::size_t start = 0; start < list.size();) {
      std::size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      const std::string unit = qnTrim(std::string_view(list).substr(start, comma - start));
      start = comma + 1;
      if (unit.empty()) continue;
      required += (required.empty() ? "" : ", ") + std::string("[" + unit + "](#" + RefAnchor(unit) + ")");
    }
    registered.push_back({std::string(c->ClassName()).substr(1), required, {}, {}, {}, {}});
  }
  std::sort(registered.begin(), registered.end(), [](const TRefUnit& a, const TRefUnit& b) {
    return qnAnsiUpperCase(a.Name) < qnAnsiUpperCase(b.Name);
  });
  r.Units.insert(r.Units.end(), registered.begin(), registered.end());

  std::string uses = "Classes";
  // Starts at 2 because System needs no naming and Classes is already in the text.
  for (std::size_t i = 2; i < r.Units.size(); ++i) uses += ", " + r.Units[i].Name;
  // The hook is global and its lambda refers to the local r, so it must not outlive this function,
  // even when an exception leaves it. Declared after r, this guard is destroyed before it.
  struct TUnhook {
    ~TUnhook() { ScDeclarationHook = nullptr; }
  } unhook;
  ScDeclarationHook = [&r](const TScDeclaration& D) { RefCollect(r, D); };
  // A cached model would bind its units at run time only, where nothing is
  // declared.
  qnClearProgramModelCache();
  TQnEngineScript probe(qnNoOwner);
  probe.SetScriptName("reference");
  // The main program is empty because only the uses clause matters; the probe is compiled here and
  // not run.
  probe.SetSource("uses " + uses + ";\r\nbegin\r\nend.");
  probe.Compile();
  ScDeclarationHook = nullptr;

  std::string out = RefMarkdown(r, notes);
  // Has to follow RefMarkdown, which fills Used. A misspelled key, or one whose declaration has
  // gone, stops the generation with the key as the notes spell it.
  for (const auto& [key, note] : notes.Text)
    if (!notes.Used.count(key)) throw Exception("Reference note for an unknown name: " + note.first);
  return out;
}

}  // namespace qn

// The host API: registration, source text, compile and run (see host_api.h).
#include "compiler.h"
#include "definitions.h"
#include "vm.h"

#include <cstdio>

namespace pascal {

namespace detail {

// Only A to Z change, by adding 32, so the bytes of non-ASCII letters in UTF-8 names pass through.
// Host names are stored and looked up in this form: 'IntToStr' and 'INTTOSTR' both become
// 'inttostr'.
std::string FoldCase(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

ScripterImpl::ScripterImpl() = default;
ScripterImpl::~ScripterImpl() = default;

// Gives null for an unknown name. The index in a found entry counts only within the table of the
// entry's kind.
const HostEntry* ScripterImpl::FindHost(std::string_view name) const {
    auto it = hostNames.find(FoldCase(name));
    return it == hostNames.end() ? nullptr : &it->second;
}

} // namespace detail

// Call context ------------------------------------------------------------------

const Value& TatVirtualMachine::GetInputArg(int i) const {
    if (i < 0 || i >= InputArgCount())
        throw ScriptError("Argument " + std::to_string(i) + " of '" + std::string(m_routine) +
                          "' does not exist");
    const Value& v = m_args[static_cast<size_t>(i)];
    // A var argument arrives as a reference; following it here lets routines read var and plain
    // arguments alike.
    return v.isRef() ? *v.rawRef() : v;
}

void TatVirtualMachine::SetInputArg(int i, Value v) const {
    if (i < 0 || i >= InputArgCount())
        throw ScriptError("Argument " + std::to_string(i) + " of '" + std::string(m_routine) +
                          "' does not exist");
    const Value& arg = m_args[static_cast<size_t>(i)];
    // The new value goes through the reference into the variable behind it, not into the argument
    // slot. That is why the method can be const and why a plain argument has to be refused.
    if (!arg.isRef())
        throw ScriptError("Argument " + std::to_string(i) + " of '" + std::string(m_routine) +
                          "' is not a var argument");
    *arg.rawRef() = std::move(v);
}

const Value& TatVirtualMachine::GetArrayIndex(int i) const {
    if (i < 0 || i >= ArrayIndexCount())
        throw ScriptError("Index " + std::to_string(i) + " of '" + std::string(m_routine) +
                          "' does not exist");
    return m_indexes[static_cast<size_t>(i)];
}

// Source text -------------------------------------------------------------------

void TatSourceCode::beforeChange() {
    // Checked before any line is touched, so a refused change leaves the text as it was.
    if (m_owner.Running())
        throw ScriptError("Cannot change the source code while the script is running");
    // A compiled program would no longer match the edited text, so even one added line drops it
    // and Compile has to run again.
    m_owner.Clear();
}

void TatSourceCode::Clear() {
    beforeChange();
    m_lines.clear();
}

void TatSourceCode::Add(std::string line) {
    beforeChange();
    m_lines.push_back(std::move(line));
}

void TatSourceCode::SetText(std::string_view text) {
    beforeChange();
    m_lines.clear();
    size_t start = 0;
    // The loop runs one step past the last character so that a final line without a line break is
    // stored too.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            // A break at the very end opens no further line: 'a' plus a line feed stores one line.
            // An empty text still stores one empty line, because m_lines is empty at this point.
            if (i == text.size() && start == i && !m_lines.empty()) break;
            m_lines.emplace_back(text.substr(start, i - start));
            // A carriage return and line feed pair is one break; without this step it would add an
            // empty line.
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
}

std::string TatSourceCode::Text() const {
    std::string s;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i) s.push_back('\n');
        s += m_lines[i];
    }
    return s;
}

// Scripter ----------------------------------------------------------------------

TatCustomScripter::TatCustomScripter()
    : m_impl(std::make_unique<detail::ScripterImpl>()), m_random(std::random_device{}()) {}

TatCustomScripter::~TatCustomScripter() = default;

void TatCustomScripter::AddLibrary(const TatScripterLibrary& library) {
    library.Init(*this);
}

namespace {

// Adds or replaces a named entry of one host table, keeping indexes stable.
template <class T>
void defineEntry(detail::ScripterImpl& impl, std::vector<T>& table, detail::HostKind kind,
                 T entry) {
    std::string key = detail::FoldCase(entry.name);
    auto it = impl.hostNames.find(key);
    // Replacing in place needs the same kind, since the stored index belongs to that kind's table.
    // A name that moves to another kind, say from method to constant, is appended to the new table
    // and rebound, while its old entry stays so that no other index shifts.
    if (it != impl.hostNames.end() && it->second.kind == kind) {
        table[static_cast<size_t>(it->second.index)] = std::move(entry);
        return;
    }
    table.push_back(std::move(entry));
    impl.hostNames[key] = {kind, static_cast<int>(table.size() - 1)};
}

void checkName(const TatCustomScripter& s, const std::string& name) {
    if (name.empty()) throw ScriptError("A host definition needs a name");
    // A running script holds references into the definition tables.
    if (s.Running()) throw ScriptError("Cannot define '" + name + "' while the script is running");
}

} // namespace

void TatCustomScripter::DefineMethod(const std::string& name, int argCount, int optionalArgCount,
                                     TatDataType resultType, TatHostProc proc) {
    DefineMethod(name, argCount, optionalArgCount, resultType, std::move(proc), {});
}

void TatCustomScripter::DefineMethod(const std::string& name, int argCount, int optionalArgCount,
                                     TatDataType resultType, TatHostProc proc,
                                     const std::vector<int>& varArgs) {
    checkName(*this, name);
    if (!proc) throw ScriptError("Method '" + name + "' needs a routine");
    // The optional count is compared with the total only for a fixed count of 0 or more; a
    // variadic method has no total to compare with.
    if (argCount < kVariadicArgs || optionalArgCount < 0 ||
        (argCount >= 0 && optionalArgCount > argCount))
        throw ScriptError("Method '" + name + "' has an invalid argument count");
    uint64_t mask = 0;
    for (int i : varArgs) {
        // The mask has 64 bits, and shifting by 64 or more would be undefined. A negative argCount
        // makes the second test true for each index from 0 up, so such a method cannot have var
        // arguments.
        if (i < 0 || i >= argCount || i >= 64)
            throw ScriptError("Method '" + name + "' has an invalid var argument " +
                              std::to_string(i));
        // Positions 1, 2 and 3, as DecodeDate has them, give binary 1110, which is 14.
        mask |= uint64_t(1) << i;
    }
    defineEntry(
        *m_impl, m_impl->methods, detail::HostKind::Method,
        detail::HostMethod{name, argCount, optionalArgCount, resultType, std::move(proc), mask});
}

void TatCustomScripter::DefineProp(const std::string& name, int indexCount, TatHostProc getter,
                                   TatHostProc setter) {
    checkName(*this, name);
    if (indexCount < 0) throw ScriptError("Property '" + name + "' has an invalid index count");
    if (!getter && !setter) throw ScriptError("Property '" + name + "' needs a getter or a setter");
    defineEntry(*m_impl, m_impl->props, detail::HostKind::Prop,
                detail::HostProp{name, indexCount, std::move(getter), std::move(setter)});
}

void TatCustomScripter::DefineConst(const std::string& name, Value value) {
    checkName(*this, name);
    defineEntry(*m_impl, m_impl->consts, detail::HostKind::Const,
                detail::HostConst{name, std::move(value)});
}

bool TatCustomScripter::Compiled() const {
    // Already true while the initialization routine runs, and false again if that routine fails.
    return m_impl->program != nullptr;
}

void TatCustomScripter::Clear() {
    if (Running()) throw ScriptError("Cannot clear the script while it is running");
    // Only the program and its globals go. Host definitions, source text and the machine stay, so
    // Compile can follow directly.
    m_impl->program.reset();
    m_impl->globals.clear();
}

void TatCustomScripter::Halt() {
    // Only raises the flag that run hands to the machine. Outside a run it does nothing, and run
    // lowers the flag at its start, so a halt does not carry over into a later run.
    if (Running()) m_bHalt.store(true, std::memory_order_relaxed);
}

void TatCustomScripter::Compile() {
    if (Running()) throw ScriptError("Cannot compile while the script is running");
    // Dropping the old program first means that an error in any later step leaves the script
    // uncompiled rather than running outdated code.
    Clear();
    std::string text = m_source.Text();
    std::vector<Token> tokens = Tokenize(text);
    ProgramAst ast = Parse(tokens);
    std::shared_ptr<Program> program = CompileProgram(ast, *m_impl, m_bAllowDLLCalls);
    if (!m_impl->machine) m_impl->machine = std::make_unique<detail::Machine>();
    m_impl->machine->Reset(program->externals.size());
    m_impl->globals.assign(static_cast<size_t>(program->globalCount), Value());
    m_impl->program = program;
    try {
        run(program->initRoutine, {});
    } catch (...) {
        // Clear would refuse during a run, but the guard in run has already lowered m_bRunning by
        // the time this handler is entered.
        Clear();
        throw;
    }
}

int TatCustomScripter::findRoutine(const std::string& name) const {
    if (!m_impl->program) return -1;
    auto it = m_impl->program->topLevel.find(std::string_view(name));
    return it == m_impl->program->topLevel.end() ? -1 : it->second;
}

Value TatCustomScripter::ExecuteSubroutine(const std::string& name) {
    return ExecuteSubroutine(name, std::span<const Value>());
}

Value TatCustomScripter::ExecuteSubroutine(const std::string& name, std::span<const Value> args) {
    // findRoutine gives -1 both for a missing program and for an unknown name, so the first case
    // is told apart here.
    if (!m_impl->program) throw ScriptError("The script is not compiled");
    int index = findRoutine(name);
    if (index < 0) throw ScriptError("Routine '" + name + "' not found");
    return run(index, args);
}

void TatCustomScripter::Execute() {
    if (!m_impl->program) throw ScriptError("The script is not compiled");
    if (m_impl->program->mainRoutine >= 0) run(m_impl->program->mainRoutine, {});
}

bool TatCustomScripter::HasRoutine(const std::string& name) const {
    return findRoutine(name) >= 0;
}

bool TatCustomScripter::RoutineArgCount(const std::string& name, int& required, int& total) const {
    const int index = findRoutine(name);
    // On false, required and total keep whatever the caller had in them.
    if (index < 0) return false;
    const Routine& r = m_impl->program->routines[static_cast<size_t>(index)];
    required = r.requiredParams;
    total = r.paramCount;
    return true;
}

Value TatCustomScripter::run(int routineIndex, std::span<const Value> args) {
    // The exchange tests and claims the flag in one step, so two threads cannot both start. A host
    // routine that calls back into ExecuteSubroutine during a run also ends here, before the guard
    // exists, so the outer run keeps its claim.
    if (m_bRunning.exchange(true, std::memory_order_acq_rel))
        throw ScriptError("The script is already running");
    m_bHalt.store(false, std::memory_order_relaxed);
    // Releases the claim on return and on exceptions alike; otherwise one script error would block
    // the scripter for good.
    struct Done {
        std::atomic<bool>& running;
        ~Done() { running.store(false, std::memory_order_release); }
    } done{m_bRunning};
    // The program stays for the run: Clear and Compile refuse while a routine runs.
    const Program& program = *m_impl->program;
    detail::RunContext ctx{*this, *m_impl, program, m_bHalt, m_nStepLimit, m_nMaxCallDepth};
    return m_impl->machine->Run(ctx, routineIndex, args);
}

} // namespace pascal

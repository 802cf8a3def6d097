// The virtual machine: runs compiled bytecode on the calling thread over a value stack.
#pragma once

#include "script/basic/bytecode.h"

#include <atomic>
#include <functional>
#include <optional>

namespace px::basic {

struct RunError {
    QString message;
    QString class_name;
    SourcePos pos;
};

// Called before every statement with its position (a plain function: this runs per statement).
struct LineHook {
    void (*function)(void *context, const SourcePos &pos) = nullptr;
    void *context = nullptr;
    // Optional filter: with `countdown` set, each statement stores its position index in
    // *position and counts *countdown down, and the hook runs only when the count reaches 0
    // or the statement's entry in `armed` (indexed by position) is non-zero. The hook sets
    // the next count. A host that needs every statement leaves `countdown` null.
    int *countdown = nullptr;
    int *position = nullptr;
    const char *armed = nullptr;
};

class Vm {
public:
    static constexpr int kMaxCallDepth = 2000;

    Vm();
    ~Vm();
    Vm(const Vm &) = delete;
    Vm &operator=(const Vm &) = delete;

    // Runs the main program to its end, an Exit, termination or an uncaught error.
    // `globals` holds the program's global variables and keeps them after the run.
    std::optional<RunError> run(CompiledProgram &program, const std::vector<NativeRoutine> &natives,
                                std::vector<Value> &globals, const LineHook &hook,
                                const std::atomic<bool> &terminate);

private:
    struct Frame {
        Function *function;
        const Instr *return_pc;
        Value *base;
        int position;        // the caller's statement, current again once the call returns
        bool drop_arguments; // the caller needs no by-reference write-back
    };
    struct Handler {
        bool is_finally;
        int target;
        std::size_t frame_count;
        Value *sp;
    };
    struct Pending {
        bool has_error = false;
        RunError error;
    };

    // Makes the values of the stack up to `end` exist (Empty).
    void buildStackTo(Value *end);

    // The value stack: its memory is reserved once, but its values are constructed only as
    // deep as runs have reached, so that a short program touches few pages of it.
    Value *stack_ = nullptr;
    Value *stack_built_ = nullptr; // end of the constructed part
    std::vector<Frame> frames_;
    std::vector<Handler> handlers_;
    std::vector<Pending> pending_;
};

} // namespace px::basic

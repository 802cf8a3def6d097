// Syntax tree produced by the parser and walked once by the compiler.
#pragma once

#include "script/basic/error.h"
#include "script/basic/lexer.h"

#include <QString>

#include <memory>
#include <vector>

namespace px::basic {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

enum class ExprKind { Integer, Real, String, Designator, Unary, Binary, Set, Range, New, AddressOf };

// One step after the first name of a designator: `.name`, `[i, j]` or `(args)`.
struct Selector {
    enum Kind { Member, Index, Call } kind = Member;
    SourcePos pos;
    QString name;
    std::vector<ExprPtr> args;
};

struct Expr {
    ExprKind kind = ExprKind::Integer;
    SourcePos pos;
    std::int64_t integer = 0;
    double real = 0;
    QString text;                    // string literal, or the first name of a designator
    Tok op = Tok::EndOfText;         // operator of Unary / Binary (Identifier means `In`)
    std::vector<ExprPtr> operands;   // Unary: 1, Binary: 2, Set: items, Range: 2
    std::vector<Selector> selectors; // Designator

    Expr() = default;
    Expr(const Expr &) = delete;
    Expr &operator=(const Expr &) = delete;
    ~Expr();
};

// Frees the subtrees without recursion: a flat chain such as `0 + 1 + 1 + ...` is as deep as
// it is long, and a recursive destruction would exhaust the C++ stack.
inline Expr::~Expr()
{
    if (operands.empty() && selectors.empty())
        return;
    std::vector<ExprPtr> pending;
    auto detach = [&pending](Expr &e) {
        for (ExprPtr &p : e.operands)
            if (p)
                pending.push_back(std::move(p));
        e.operands.clear();
        for (Selector &sel : e.selectors)
            for (ExprPtr &p : sel.args)
                if (p)
                    pending.push_back(std::move(p));
        e.selectors.clear();
    };
    detach(*this);
    while (!pending.empty()) {
        ExprPtr e = std::move(pending.back());
        pending.pop_back();
        detach(*e);
    } // each node is destroyed here with no children left
}

struct VarDecl {
    QString name;
    SourcePos pos;
    std::vector<ExprPtr> dims;
    QString type_name; // empty: Variant
    SourcePos type_pos;
    ExprPtr init;
};

struct Param {
    QString name;
    SourcePos pos;
    bool by_ref = false;
    QString type_name;
    SourcePos type_pos;
    ExprPtr default_value;
};

struct ProcDef {
    QString name;
    SourcePos pos;
    bool is_function = false;
    std::vector<Param> params;
    QString result_type;
    SourcePos result_type_pos;
    Block body;
};

struct CaseClause {
    SourcePos pos;
    std::vector<ExprPtr> items; // Range nodes for lo..hi
    Block body;
};

enum class StmtKind { Dim, Assign, Call, IncDec, If, Select, For, While, Do, Try, With, Proc, Imports, Return, Exit, Break, Continue, Delete };

struct Stmt {
    StmtKind kind = StmtKind::Call;
    SourcePos pos;
    std::vector<VarDecl> decls;     // Dim
    ExprPtr target;                 // Assign / Call / IncDec / With / Delete / For (loop variable)
    Tok assign_op = Tok::Equal;     // Assign: = += -= *= /= ; IncDec: ++ --
    ExprPtr value;                  // Assign value, Return value, Select selector, For start, loop condition
    ExprPtr limit, step;            // For
    std::vector<ExprPtr> conditions; // If / ElseIf conditions
    std::vector<Block> blocks;       // If parts; loop / Try / With body in blocks[0], handler in blocks[1]
    Block else_block;
    bool has_else = false;
    bool until = false;              // Do ... Loop Until
    bool is_finally = false;         // Try ... Finally
    std::vector<CaseClause> cases;
    std::unique_ptr<ProcDef> proc;
    std::vector<QString> files;      // Imports
    std::vector<SourcePos> file_pos;
};

struct Program {
    Block body;
};

} // namespace px::basic

/*
 * Recursive-descent parser that turns BASIC source text into a tree of statements and expressions,
 * with one Parser object per source unit. parseProgram parses the main text as unit 0. Each
 * Imports statement fetches a file's text through the resolver, gives it the next index in
 * result.unit_names, and parses it with a nested Parser. That nested Parser shares the same
 * ParseResult, lowercased imported-name set and units list, and its statements are spliced into
 * the Imports node. Expressions descend through relational, additive and multiplicative levels
 * down to factors, and any syntax error is raised at the current token and does not return.
 */
#include "script/basic/parser.h"

#include <QSet>

namespace px::basic {

namespace {

class Parser {
public:
    // Holds references, so result, resolver, imported and units must outlive the Parser; nested
    // Parsers created by Imports share all of them.
    Parser(const QString &text, int unit, ParseResult &result, const ImportResolver &resolver,
           QSet<QString> &imported, std::vector<QString> *units)
        : tokens_(text, unit), unit_(unit), result_(result), resolver_(resolver), imported_(imported),
          units_(units) {}

    // program = [ "#language" name EOL ] block .
    Block parseUnit()
    {
        // parseBlock stops at the first line that cannot begin a statement, so a leftover token
        // such as a stray 'End' or 'Next' at unit level reaches the check below.
        Block body = parseBlock();
        if (kind() != Tok::EndOfText)
            error(QStringLiteral("Statement expected"));
        return body;
    }

private:
    const Token &tok() const { return tokens_.peek(); }
    Tok kind() const { return tokens_.peek().kind; }
    // kindAhead(1) is the token after the current one; the operator loops use it to decide whether
    // to consume an operator.
    Tok kindAhead(int n) const { return tokens_.peek(std::size_t(n)).kind; }
    SourcePos pos() const { return tok().pos; }
    void advance() { tokens_.advance(); }
    bool accept(Tok k) { if (kind() != k) return false; advance(); return true; }
    // Reports at the position of the token that could not be used, not the one before it.
    [[noreturn]] void error(const QString &message) const { raiseAt(pos(), message); }
    void expect(Tok k, const QString &message) { if (!accept(k)) error(message); }
    void expectKeyword(Tok k) { expect(k, QStringLiteral("'%1' expected").arg(tokenName(k))); }
    // Break, continue, until and in are matched as identifiers, case-insensitively, so they remain
    // usable as ordinary names where the grammar does not expect them.
    bool isWord(const char *word) const
    {
        return kind() == Tok::Identifier && tok().text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    // Colon separates statements on one line, so it ends a statement just like a line break.
    bool atStatementEnd() const { return kind() == Tok::EndOfLine || kind() == Tok::Colon || kind() == Tok::EndOfText; }
    void expectLineEnd() { if (!accept(Tok::EndOfLine)) error(QStringLiteral("End of line expected")); }
    QString expectIdentifier()
    {
        if (kind() != Tok::Identifier)
            error(QStringLiteral("Identifier expected"));
        QString name = tok().text;
        advance();
        return name;
    }

    // Block terminators such as End, Next, Wend, Loop, Else, ElseIf, Case, Catch and Finally are
    // absent here, which is how parseBlock knows a nested block has ended.
    bool canStartStatement() const
    {
        switch (kind()) {
        case Tok::Identifier: case Tok::KwDim: case Tok::KwSet: case Tok::KwIf: case Tok::KwSelect:
        case Tok::KwFor: case Tok::KwWhile: case Tok::KwDo: case Tok::KwTry: case Tok::KwWith:
        case Tok::KwSub: case Tok::KwFunction: case Tok::KwImports: case Tok::KwReturn: case Tok::KwExit:
        case Tok::KwDelete: case Tok::KwAddressOf:
            return true;
        default:
            return false;
        }
    }

    // Minus is deliberately excluded: a leading '-' is allowed only where parseExpression and
    // parseSimple test for Tok::Minus separately.
    bool canStartFactor(Tok k) const
    {
        switch (k) {
        case Tok::Identifier: case Tok::Integer: case Tok::Real: case Tok::String: case Tok::LParen:
        case Tok::KwNot: case Tok::LBracket: case Tok::KwNew: case Tok::KwAddressOf:
            return true;
        default:
            return false;
        }
    }

    // block = { [ stmt-list ] EOL } .   (stops at a line that cannot begin a statement)
    Block parseBlock()
    {
        Block block;
        for (;;) {
            // Blank lines are skipped before each statement line, and every statement line must
            // end with EndOfLine.
            while (accept(Tok::EndOfLine)) {}
            if (!canStartStatement())
                return block;
            parseStatementList(block);
            expectLineEnd();
        }
    }

    // stmt-list = statement { ":" statement } .
    void parseStatementList(Block &block)
    {
        for (;;) {
            block.push_back(parseStatement());
            if (!accept(Tok::Colon))
                break;
            // A trailing colon before the line end is allowed, as in 'a = 1:'; any other token
            // after a colon must start a statement.
            if (kind() == Tok::EndOfLine)
                break;
            if (!canStartStatement())
                error(QStringLiteral("Statement expected"));
        }
    }

    StmtPtr make(StmtKind k, SourcePos p)
    {
        auto s = std::make_unique<Stmt>();
        s->kind = k;
        s->pos = p;
        return s;
    }

    // statement = dim-stmt | assign-stmt | call-stmt | if-stmt | select-stmt | for-stmt | while-stmt
    //           | do-stmt | try-stmt | with-stmt | sub-def | function-def | imports-stmt
    //           | return-stmt | "Exit" | "Break" | "Continue" | delete-stmt .
    StmtPtr parseStatement()
    {
        // Counts statement nesting: If, loops and other compound statements recurse back here
        // through parseBlock.
        DepthGuard guard(*this);
        // Captured before the keyword is consumed, so the node points at the statement's first
        // token.
        SourcePos p = pos();
        switch (kind()) {
        case Tok::KwDim: return parseDim();
        case Tok::KwIf: return parseIf();
        case Tok::KwSelect: return parseSelect();
        case Tok::KwFor: return parseFor();
        case Tok::KwWhile: return parseWhile();
        case Tok::KwDo: return parseDo();
        case Tok::KwTry: return parseTry();
        case Tok::KwWith: return parseWith();
        case Tok::KwSub:
        case Tok::KwFunction: return parseProc();
        case Tok::KwImports: return parseImports();
        case Tok::KwReturn: {
            advance();
            auto s = make(StmtKind::Return, p);
            // A bare 'Return' leaves value null.
            if (!atStatementEnd())
                s->value = parseExpression();
            return s;
        }
        case Tok::KwExit: advance(); return make(StmtKind::Exit, p);
        case Tok::KwDelete: {
            advance();
            auto s = make(StmtKind::Delete, p);
            s->target = parseDesignator();
            return s;
        }
        default: break;
        }
        // Break or continue are statements only when nothing else follows on that statement;
        // 'break = 1' or 'continue(2)' fall through to assignment or call.
        if ((isWord("break") || isWord("continue")) && (kindAhead(1) == Tok::EndOfLine || kindAhead(1) == Tok::Colon || kindAhead(1) == Tok::EndOfText)) {
            bool is_break = isWord("break");
            advance();
            return make(is_break ? StmtKind::Break : StmtKind::Continue, p);
        }
        return parseAssignOrCall();
    }

    // assign-stmt = [ "Set" ] designator ( "=" | "+=" | "-=" | "*=" | "/=" ) expr .
    // call-stmt   = designator [ "++" | "--" ] .
    StmtPtr parseAssignOrCall()
    {
        SourcePos p = pos();
        // Set is optional and only forces an assignment form; it is not stored in the node.
        bool has_set = accept(Tok::KwSet);
        ExprPtr target = parseDesignator();
        switch (kind()) {
        // Equal here means assignment, because a statement starts with a designator; the operator
        // token is kept in assign_op to tell '=' from the compound forms.
        case Tok::Equal: case Tok::PlusAssign: case Tok::MinusAssign: case Tok::StarAssign: case Tok::SlashAssign: {
            auto s = make(StmtKind::Assign, p);
            s->assign_op = kind();
            advance();
            s->target = std::move(target);
            s->value = parseExpression();
            return s;
        }
        case Tok::PlusPlus: case Tok::MinusMinus: {
            auto s = make(StmtKind::IncDec, p);
            s->assign_op = kind();
            advance();
            s->target = std::move(target);
            return s;
        }
        // A designator with no operator after it becomes a call statement, as in 'emit(1)' or a
        // bare 'Foo'.
        default:
            if (has_set)
                error(QStringLiteral("'=' expected"));
            auto s = make(StmtKind::Call, p);
            s->target = std::move(target);
            return s;
        }
    }

    // dim-stmt = "Dim" var-decl { "," var-decl } .
    // var-decl = ident [ "[" expr { "," expr } "]" ] [ "As" type-name ] [ "=" expr ] .
    StmtPtr parseDim()
    {
        auto s = make(StmtKind::Dim, pos());
        advance();
        do {
            VarDecl d;
            d.pos = pos();
            d.name = expectIdentifier();
            // Bracketed dimensions hold at least one expression; 'Dim a[3, 4]' yields two entries
            // in dims.
            if (accept(Tok::LBracket)) {
                do {
                    d.dims.push_back(parseExpression());
                } while (accept(Tok::Comma));
                expect(Tok::RBracket, QStringLiteral("']' expected"));
            }
            if (accept(Tok::KwAs)) {
                d.type_pos = pos();
                d.type_name = expectIdentifier();
            }
            if (accept(Tok::Equal))
                d.init = parseExpression();
            s->decls.push_back(std::move(d));
        } while (accept(Tok::Comma));
        return s;
    }

    // if-stmt = "If" expr "Then" ( EOL block { elseif-part } [ else-part ] "End" "If" | stmt-list ) .
    StmtPtr parseIf()
    {
        auto s = make(StmtKind::If, pos());
        advance();
        s->conditions.push_back(parseExpression());
        expectKeyword(Tok::KwThen);
        // Anything after Then on the same line makes a single-line If: the whole colon-separated
        // rest of the line becomes blocks[0], and no ElseIf, Else or End If is read.
        if (kind() != Tok::EndOfLine) {
            Block single;
            parseStatementList(single);
            s->blocks.push_back(std::move(single));
            return s;
        }
        // conditions and blocks stay parallel: conditions[i] guards blocks[i], while Else goes to
        // else_block with has_else set.
        s->blocks.push_back(parseBlock());
        // elseif-part = "ElseIf" expr "Then" EOL block .
        while (kind() == Tok::KwElseIf) {
            advance();
            s->conditions.push_back(parseExpression());
            expectKeyword(Tok::KwThen);
            expectLineEnd();
            s->blocks.push_back(parseBlock());
        }
        // else-part = "Else" EOL block .
        if (accept(Tok::KwElse)) {
            expectLineEnd();
            s->has_else = true;
            s->else_block = parseBlock();
        }
        expectKeyword(Tok::KwEnd);
        expectKeyword(Tok::KwIf);
        return s;
    }

    // select-stmt = "Select" "Case" expr EOL { "Case" case-item { "," case-item } ":" block }
    //               [ "Case" "Else" ":" block ] "End" "Select" .
    StmtPtr parseSelect()
    {
        auto s = make(StmtKind::Select, pos());
        advance();
        expectKeyword(Tok::KwCase);
        s->value = parseExpression();
        expectLineEnd();
        // Blank lines between the Select line and the first Case are skipped.
        while (accept(Tok::EndOfLine)) {}
        while (kind() == Tok::KwCase) {
            SourcePos case_pos = pos();
            advance();
            // Case Else ends the clause loop, so it must be the last clause, and End Select must
            // follow it.
            if (accept(Tok::KwElse)) {
                expect(Tok::Colon, QStringLiteral("':' expected"));
                s->has_else = true;
                s->else_block = parseCaseBody();
                break;
            }
            // Reached when the token after Case cannot begin a value, so the only remaining valid
            // form was Case Else.
            if (!canStartFactor(kind()) && kind() != Tok::Minus)
                error(QStringLiteral("'ELSE' expected"));
            CaseClause clause;
            clause.pos = case_pos;
            do {
                clause.items.push_back(parseCaseItem());
            } while (accept(Tok::Comma));
            expect(Tok::Colon, QStringLiteral("':' expected"));
            clause.body = parseCaseBody();
            s->cases.push_back(std::move(clause));
        }
        expectKeyword(Tok::KwEnd);
        expectKeyword(Tok::KwSelect);
        return s;
    }

    // Statements may follow a Case label on its own line, then the block continues.
    Block parseCaseBody()
    {
        Block body;
        // Statements may follow the label's colon on the same line; the lines that follow are then
        // appended until the next Case or End.
        if (kind() != Tok::EndOfLine) {
            parseStatementList(body);
            expectLineEnd();
        }
        Block rest = parseBlock();
        for (auto &st : rest)
            body.push_back(std::move(st));
        return body;
    }

    // case-item = expr [ ".." expr ] .
    ExprPtr parseCaseItem()
    {
        ExprPtr low = parseExpression();
        if (kind() != Tok::DotDot)
            return low;
        // Range nodes are positioned at the '..' token, with operands low then high; '1 .. 5'
        // gives two Integer operands.
        auto range = std::make_unique<Expr>();
        range->kind = ExprKind::Range;
        range->pos = pos();
        advance();
        range->operands.push_back(std::move(low));
        range->operands.push_back(parseExpression());
        return range;
    }

    // for-stmt = "For" ident "=" expr "To" expr [ "Step" expr ] EOL block "Next" .
    StmtPtr parseFor()
    {
        auto s = make(StmtKind::For, pos());
        advance();
        // The loop variable is wrapped as a Designator with no selectors so it can be stored in
        // target like other assignable expressions.
        auto var = std::make_unique<Expr>();
        var->kind = ExprKind::Designator;
        var->pos = pos();
        var->text = expectIdentifier();
        s->target = std::move(var);
        expect(Tok::Equal, QStringLiteral("'=' expected"));
        s->value = parseExpression();
        expectKeyword(Tok::KwTo);
        s->limit = parseExpression();
        // step stays null when no Step clause is given.
        if (accept(Tok::KwStep))
            s->step = parseExpression();
        expectLineEnd();
        s->blocks.push_back(parseBlock());
        // Next carries no variable name; only the keyword is read.
        expectKeyword(Tok::KwNext);
        return s;
    }

    // while-stmt = "While" expr EOL block "Wend" .
    StmtPtr parseWhile()
    {
        auto s = make(StmtKind::While, pos());
        advance();
        s->value = parseExpression();
        expectLineEnd();
        s->blocks.push_back(parseBlock());
        expectKeyword(Tok::KwWend);
        return s;
    }

    // do-stmt = "Do" EOL block "Loop" ( "Until" | "While" ) expr .
    StmtPtr parseDo()
    {
        auto s = make(StmtKind::Do, pos());
        advance();
        expectLineEnd();
        s->blocks.push_back(parseBlock());
        expectKeyword(Tok::KwLoop);
        // Until is recognised as a word, not a keyword token; the until flag is false for the
        // While form.
        if (isWord("until"))
            s->until = true;
        else if (kind() != Tok::KwWhile)
            error(QStringLiteral("'WHILE' expected"));
        // Consumes whichever of Until or While was found above.
        advance();
        s->value = parseExpression();
        return s;
    }

    // try-stmt = "Try" EOL block ( "Catch" | "Finally" ) EOL block "End" "Try" .
    StmtPtr parseTry()
    {
        auto s = make(StmtKind::Try, pos());
        advance();
        expectLineEnd();
        s->blocks.push_back(parseBlock());
        // Exactly one handler section is read: blocks[0] is the guarded body, blocks[1] the Catch
        // or Finally body, and is_finally tells which.
        if (kind() == Tok::KwFinally)
            s->is_finally = true;
        else if (kind() != Tok::KwCatch)
            error(QStringLiteral("'FINALLY' or 'CATCH' expected"));
        // Consumes the Catch or Finally keyword checked above.
        advance();
        expectLineEnd();
        s->blocks.push_back(parseBlock());
        expectKeyword(Tok::KwEnd);
        expectKeyword(Tok::KwTry);
        return s;
    }

    // with-stmt = "With" designator EOL block "End" "With" .
    StmtPtr parseWith()
    {
        auto s = make(StmtKind::With, pos());
        advance();
        s->target = parseDesignator();
        expectLineEnd();
        s->blocks.push_back(parseBlock());
        expectKeyword(Tok::KwEnd);
        expectKeyword(Tok::KwWith);
        return s;
    }

    // sub-def      = "Sub" ident [ params ] EOL block "End" "Sub" .
    // function-def = "Function" ident [ params ] [ "As" type-name ] EOL block "End" "Function" .
    StmtPtr parseProc()
    {
        // The statement is positioned at Sub or Function, while proc->pos points at the name.
        auto s = make(StmtKind::Proc, pos());
        auto proc = std::make_unique<ProcDef>();
        proc->is_function = kind() == Tok::KwFunction;
        advance();
        proc->pos = pos();
        proc->name = expectIdentifier();
        if (accept(Tok::LParen))
            parseParams(*proc);
        // Only a Function may declare a result type; after a Sub name an 'As' is left unread and
        // expectLineEnd rejects it.
        if (proc->is_function && accept(Tok::KwAs)) {
            proc->result_type_pos = pos();
            proc->result_type = expectIdentifier();
        }
        expectLineEnd();
        proc->body = parseBlock();
        expectKeyword(Tok::KwEnd);
        // The closing keyword must match the opening one, so 'Sub ... End Function' is an error.
        expectKeyword(proc->is_function ? Tok::KwFunction : Tok::KwSub);
        s->proc = std::move(proc);
        return s;
    }

    // params = "(" [ param { "," param } ] ")" .
    // param  = [ "ByRef" | "ByVal" ] ident [ "As" type-name ] [ "=" expr ] .
    void parseParams(ProcDef &proc)
    {
        // 'Sub F()' gives an empty parameter list; writing no parentheses at all gives the same
        // result.
        if (accept(Tok::RParen))
            return;
        do {
            Param p;
            if (accept(Tok::KwByRef))
                p.by_ref = true;
            else
                accept(Tok::KwByVal);
            p.pos = pos();
            p.name = expectIdentifier();
            if (accept(Tok::KwAs)) {
                p.type_pos = pos();
                p.type_name = expectIdentifier();
            }
            if (accept(Tok::Equal))
                p.default_value = parseExpression();
            proc.params.push_back(std::move(p));
        } while (accept(Tok::Comma));
        expect(Tok::RParen, QStringLiteral("')' expected"));
    }

    // imports-stmt = "Imports" string { "," string } .
    StmtPtr parseImports()
    {
        auto s = make(StmtKind::Imports, pos());
        advance();
        Block included;
        do {
            if (kind() != Tok::String)
                error(QStringLiteral("String expected"));
            SourcePos file_pos = pos();
            QString file = tok().text;
            advance();
            // Names are compared lowercased across all units, so a repeated import in any letter
            // case, including a cycle back to an importing file, is skipped. The continue still
            // reaches the comma test, so later names in the list are read.
            if (imported_.contains(file.toLower()))
                continue;
            // Marked before parsing the file, so an import of itself inside it is already seen.
            imported_.insert(file.toLower());
            // The current unit's own name, empty for the main program, lets the resolver resolve
            // relative to the importing file.
            const QString importer = result_.unit_names[std::size_t(unit_)];
            // With no resolver every import fails with 'Cannot open file'.
            std::optional<QString> text = resolver_ ? resolver_(file, importer) : std::nullopt;
            if (!text)
                raiseAt(file_pos, QStringLiteral("Cannot open file '%1'").arg(file));
            // Indices follow the order in which files are first met: with main importing A and A
            // importing B, the indices are main 0, A 1 and B 2.
            int unit = int(result_.unit_names.size());
            result_.unit_names.push_back(file);
            // Kept in step with unit_names, so the caller still holds the names if a later error
            // ends the parse.
            if (units_)
                units_->push_back(file);
            Parser inner(*text, unit, result_, resolver_, imported_, units_);
            // The imported text must be consumed to its end, exactly like the main program.
            Block body = inner.parseUnit();
            for (auto &st : body)
                included.push_back(std::move(st));
        } while (accept(Tok::Comma));
        // All files named in one Imports statement share a single block.
        s->blocks.push_back(std::move(included));
        return s;
    }

    // designator = [ "AddressOf" ] ident { "." ident | "[" expr { "," expr } "]" | "(" [ expr { "," expr } ] ")" } .
    ExprPtr parseDesignator()
    {
        auto d = std::make_unique<Expr>();
        d->pos = pos();
        // AddressOf takes a bare identifier only, with no member, index or call selectors after
        // it.
        if (accept(Tok::KwAddressOf)) {
            d->kind = ExprKind::AddressOf;
            d->text = expectIdentifier();
            return d;
        }
        d->kind = ExprKind::Designator;
        d->text = expectIdentifier();
        // Selectors are collected left to right: 'a.b[1](2)' gives text 'a' with Member b, Index
        // [1] and Call (2).
        for (;;) {
            Selector sel;
            sel.pos = pos();
            if (accept(Tok::Dot)) {
                sel.kind = Selector::Member;
                sel.name = expectIdentifier();
            } else if (accept(Tok::LBracket)) {
                sel.kind = Selector::Index;
                do {
                    sel.args.push_back(parseExpression());
                } while (accept(Tok::Comma));
                expect(Tok::RBracket, QStringLiteral("']' expected"));
            } else if (accept(Tok::LParen)) {
                sel.kind = Selector::Call;
                // Empty parentheses still add a Call selector with no args, so 'f()' differs from
                // 'f'.
                if (!accept(Tok::RParen)) {
                    do {
                        sel.args.push_back(parseExpression());
                    } while (accept(Tok::Comma));
                    expect(Tok::RParen, QStringLiteral("')' expected"));
                }
            } else {
                return d;
            }
            d->selectors.push_back(std::move(sel));
        }
    }

    static bool isRelop(const Token &t)
    {
        switch (t.kind) {
        case Tok::Equal: case Tok::NotEqual: case Tok::Less: case Tok::Greater: case Tok::LessEqual:
        case Tok::GreaterEqual: case Tok::KwIs:
            return true;
        // 'In' is treated as a relational operator only by spelling, since it is not a keyword
        // token.
        case Tok::Identifier: return t.text.compare(QLatin1String("in"), Qt::CaseInsensitive) == 0;
        default: return false;
        }
    }

    ExprPtr binary(Tok op, SourcePos p, ExprPtr left, ExprPtr right)
    {
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Binary;
        e->op = op;
        e->pos = p;
        e->operands.push_back(std::move(left));
        e->operands.push_back(std::move(right));
        return e;
    }

    // expr = simple { relop simple } .
    // An operator whose operand cannot start is left unread, so the statement ends before it.
    ExprPtr parseExpression()
    {
        // A leading '-' is allowed here because parseSimple handles it; anything else that cannot
        // start a factor is rejected at once.
        if (!canStartFactor(kind()) && kind() != Tok::Minus)
            error(QStringLiteral("Expression expected"));
        ExprPtr left = parseSimple();
        // Relational operators chain left to right: 'a < b = c' builds (a < b) = c.
        while (isRelop(tok()) && (canStartFactor(kindAhead(1)) || kindAhead(1) == Tok::Minus)) {
            Tok op = kind();
            SourcePos p = pos();
            advance();
            left = binary(op, p, std::move(left), parseSimple());
        }
        return left;
    }

    // simple = [ "-" ] term { addop term } .
    ExprPtr parseSimple()
    {
        ExprPtr left;
        // Unary minus wraps only the first term: '-a * b' becomes -(a * b), while '-a + b' becomes
        // (-a) + b.
        if (kind() == Tok::Minus) {
            auto neg = std::make_unique<Expr>();
            neg->kind = ExprKind::Unary;
            neg->op = Tok::Minus;
            neg->pos = pos();
            advance();
            if (!canStartFactor(kind()))
                error(QStringLiteral("Expression expected"));
            neg->operands.push_back(parseTerm());
            left = std::move(neg);
        } else {
            left = parseTerm();
        }
        for (;;) {
            Tok k = kind();
            if (k != Tok::Plus && k != Tok::Minus && k != Tok::Ampersand && k != Tok::KwOr && k != Tok::KwXor)
                return left;
            // The operand after an addop must start a factor, and Minus does not qualify, so in 'a
            // + -b' the expression ends after a and the '+' is left unread.
            if (!canStartFactor(kindAhead(1)))
                return left;
            SourcePos p = pos();
            advance();
            left = binary(k, p, std::move(left), parseTerm());
        }
    }

    // term = factor { mulop factor } .
    ExprPtr parseTerm()
    {
        ExprPtr left = parseFactor();
        for (;;) {
            Tok k = kind();
            // And and Mod bind at the multiplicative level, tighter than Or and Xor, so 'a Or b
            // And c' is a Or (b And c).
            if (k != Tok::Star && k != Tok::Slash && k != Tok::Backslash && k != Tok::KwMod && k != Tok::KwAnd)
                return left;
            if (!canStartFactor(kindAhead(1)))
                return left;
            SourcePos p = pos();
            advance();
            left = binary(k, p, std::move(left), parseFactor());
        }
    }

    // factor = designator | number | string | "(" expr ")" | "Not" factor
    //        | "[" case-item { "," case-item } "]" | "New" designator .
    ExprPtr parseFactor()
    {
        // Counts expression nesting, since parentheses, Not, sets and New all recurse back through
        // parseFactor.
        DepthGuard guard(*this);
        auto e = std::make_unique<Expr>();
        e->pos = pos();
        switch (kind()) {
        case Tok::Integer:
            e->kind = ExprKind::Integer;
            e->integer = tok().integer;
            advance();
            return e;
        case Tok::Real:
            e->kind = ExprKind::Real;
            e->real = tok().real;
            advance();
            return e;
        case Tok::String:
            e->kind = ExprKind::String;
            e->text = tok().text;
            advance();
            return e;
        case Tok::LParen: {
            advance();
            ExprPtr inner = parseExpression();
            expect(Tok::RParen, QStringLiteral("')' expected"));
            // No node is kept for the parentheses; the inner tree is returned directly and the
            // prepared node is dropped.
            return inner;
        }
        case Tok::KwNot:
            advance();
            e->kind = ExprKind::Unary;
            e->op = Tok::KwNot;
            if (!canStartFactor(kind()))
                error(QStringLiteral("Expression expected"));
            // Not applies to a single factor: 'Not a = b' parses as (Not a) = b.
            e->operands.push_back(parseFactor());
            return e;
        case Tok::LBracket:
            advance();
            e->kind = ExprKind::Set;
            // '[]' gives an empty Set; items may be ranges, as in '[1, 3 .. 5]'.
            if (!accept(Tok::RBracket)) {
                do {
                    e->operands.push_back(parseCaseItem());
                } while (accept(Tok::Comma));
                expect(Tok::RBracket, QStringLiteral("']' expected"));
            }
            return e;
        case Tok::KwNew:
            advance();
            e->kind = ExprKind::New;
            e->operands.push_back(parseDesignator());
            return e;
        case Tok::Identifier:
        case Tok::KwAddressOf:
            return parseDesignator();
        default:
            error(QStringLiteral("Expression expected"));
        }
    }

    // Bounds the recursion of deeply nested input so that it cannot exhaust the C++ stack.
    struct DepthGuard {
        explicit DepthGuard(Parser &p) : parser(p)
        {
            // Each guarded call adds one level, so more than 200 nested statements or factors in
            // one unit raise an error.
            if (++parser.depth_ > 200)
                parser.error(QStringLiteral("Program too deeply nested"));
        }
        ~DepthGuard() { --parser.depth_; }
        Parser &parser;
    };

    mutable TokenStream tokens_; // looked at from const members: peeking only scans ahead
    // Counted per Parser, so each imported unit starts again from zero.
    int depth_ = 0;
    int unit_; // index of this text in unit_names
    ParseResult &result_;
    const ImportResolver &resolver_;
    // Holds lowercased import names for the whole program.
    QSet<QString> &imported_;
    // May be null; when given, it mirrors result.unit_names.
    std::vector<QString> *units_;
};

} // namespace

ParseResult parseProgram(const QString &text, const ImportResolver &resolver, std::vector<QString> *units)
{
    ParseResult result;
    // Unit 0 is the main program and is named by the empty string.
    result.unit_names.push_back(QString());
    // Replaces any previous contents with the single main-program entry.
    if (units)
        units->assign(1, QString());
    // A fresh set for each call, so separate programs do not share imports.
    QSet<QString> imported;
    Parser parser(text, 0, result, resolver, imported, units);
    result.program.body = parser.parseUnit();
    return result;
}

} // namespace px::basic

// Formulas of .xlsx packages (A1 notation) in the R1C1 form of XML
// Spreadsheet 2003 files. The cases marked "sample" pair a formula of one of
// the workbooks in the shared .xlsx samples with the ss:Formula the
// spreadsheet application wrote for the same cell in its own 2003 file.

#include "A1Formula.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantorel;

namespace {

struct Case {
    const char* formula;
    std::int64_t row, col;
    const char* expected;
    bool translated;
};

// Cell C2 unless stated otherwise.
const Case kCases[] = {
    // Relative, absolute and mixed references; letter case of the input.
    {"B2*2", 2, 3, "=RC[-1]*2", true},
    {"C2", 2, 3, "=RC", true},
    {"$B$2+B$3+$B4", 2, 3, "=R2C2+R3C[-1]+R[2]C2", true},
    {"a10", 2, 3, "=R[8]C[-2]", true},
    {"XFD1048576", 1, 1, "=R[1048575]C[16383]", true},
    {"A1", 1048576, 16384, "=R[-1048575]C[-16383]", true},
    // Cells only within the grid; other runs of letters and digits are
    // names, and a run before "(" is a function even when it would be a cell.
    {"XFE1+A1048577+A0+AB12C+R1C1+Total_1", 2, 3, "=XFE1+A1048577+A0+AB12C+R1C1+Total_1", true},
    {"LOG10(LOG10)+ATAN2(A1,B1)", 1, 1, "=LOG10(R[9]C[8508])+ATAN2(RC,RC[1])", true},
    {"IF(A1,TRUE,FALSE())", 1, 1, "=IF(RC,TRUE,FALSE())", true},
    {"STDEV.S(A1:A3)+A1.B", 1, 1, "=STDEV.S(RC:R[2]C)+A1.B", true},
    // Ranges, whole columns and whole rows.
    {"SUM(B2:B6)", 3, 3, "=SUM(R[-1]C[-1]:R[3]C[-1])", true},
    {"SUM($A$1:B2)", 2, 3, "=SUM(R1C1:RC[-1])", true},
    {"SUM(A:B)", 2, 3, "=SUM(C[-2]:C[-1])", true},
    {"SUM(A:A)+SUM($C:$C)+SUM($C:C)", 2, 3, "=SUM(C[-2])+SUM(C3)+SUM(C3:C)", true},
    {"SUM(1:1)+SUM($1:$3)+SUM(2:$4)", 2, 3, "=SUM(R[-1])+SUM(R1:R3)+SUM(R:R4)", true},
    {"SUM(A1:B2 B1:C3,D4)", 1, 1, "=SUM(RC:R[1]C[1] RC[1]:R[2]C[2],R[3]C[3])", true},
    // Other sheets: names kept as written, quotes included; bare names that
    // read as R1C1 references get quotes.
    {"'My Sheet'!A1+'O''Brien'!$B$2", 1, 1, "='My Sheet'!RC+'O''Brien'!R2C2", true},
    {"SUM(Sheet2!A1:B2)", 1, 1, "=SUM(Sheet2!RC:R[1]C[1])", true},
    {"SUM(Sheet2!A:A)+SUM(Sheet2!$1:$2)", 3, 3, "=SUM(Sheet2!C[-2])+SUM(Sheet2!R1:R2)", true},
    {"SUM(Jan:Mar!B2)+SUM('Jan 1:Mar 1'!B2)", 2, 2, "=SUM(Jan:Mar!RC)+SUM('Jan 1:Mar 1'!RC)", true},
    {"RC!A1+R1!A1+'R2'!A1+C3D!A1+Jan:R2!A1", 1, 1, "='RC'!RC+'R1'!RC+'R2'!RC+C3D!RC+'Jan:R2'!RC", true},
    {"\xE6\x97\xA5\xE6\x9C\xAC!B2", 1, 1, "=\xE6\x97\xA5\xE6\x9C\xAC!R[1]C[1]", true},
    {"Sheet2!#REF!+Sheet2!Total", 1, 1, "=Sheet2!#REF!+Sheet2!Total", true},
    // String literals, with doubled quotes and reference-like text inside.
    {"\"A1\"&A1&\"say \"\"B2\"\" 'X'!A1 [1]\"", 1, 1, "=\"A1\"&RC&\"say \"\"B2\"\" 'X'!A1 [1]\"", true},
    // Prefixes of newer functions and of LAMBDA parameters are dropped;
    // an add-in's prefix stays.
    {"_xlfn.CONCAT(A1,B1)&_xlfn.TEXTJOIN(\",\",TRUE,A1:B1)", 1, 1, "=CONCAT(RC,RC[1])&TEXTJOIN(\",\",TRUE,RC:RC[1])",
     true},
    {"_xlfn._xlws.FILTER(A1:A3,B1:B3>0)+_xlfn.STDEV.S(A1:A3)", 1, 1,
     "=FILTER(RC:R[2]C,RC[1]:R[2]C[1]>0)+STDEV.S(RC:R[2]C)", true},
    {"_xlfn.LET(_xlpm.x,A1,_xlpm.x*2)+_xll.Quote(A1)", 1, 1, "=LET(x,RC,x*2)+_xll.Quote(RC)", true},
    // Errors, numbers (an exponent is not a cell), percentages, arrays.
    {"IFERROR(1/0,#DIV/0!)&#N/A&#NAME?&#NULL!", 1, 1, "=IFERROR(1/0,#DIV/0!)&#N/A&#NAME?&#NULL!", true},
    {"1E+3+.5+1.5e-3*A1+2E3-3E+A1", 1, 1, "=1E+3+.5+1.5e-3*RC+2E3-3E+RC", true},
    {"A1%+50%+SUM({1,2;3,4})", 1, 1, "=RC%+50%+SUM({1,2;3,4})", true},
    // From the samples.
    {"IF(B6= (ROUNDUP(B6,0) + ROUNDDOWN(B6,0))/2, MROUND(B6,2),ROUND(B6,0))", 10, 5,
     "=IF(R[-4]C[-3]= (ROUNDUP(R[-4]C[-3],0) + ROUNDDOWN(R[-4]C[-3],0))/2, MROUND(R[-4]C[-3],2),ROUND(R[-4]C[-3],0))",
     true},
    {"AVERAGE(B30:B39)", 30, 5, "=AVERAGE(RC[-3]:R[9]C[-3])", true},
    {"PI()/4", 19, 2, "=PI()/4", true},
    {"SUMIF($B$19:$B$82,$B5,G$19:G$82)", 5, 7, "=SUMIF(R19C2:R82C2,RC2,R19C:R82C)", true},
    {"IF(B20=\"\",\"\",VLOOKUP(B20,$B$4:$D$15,3,FALSE))", 20, 4,
     "=IF(RC[-2]=\"\",\"\",VLOOKUP(RC[-2],R4C2:R15C4,3,FALSE))", true},
    {"IF(ISERROR(VLOOKUP(B1,AirportCode,2,FALSE)),\"\",VLOOKUP(A1,AirportCode,2,FALSE))", 1, 5,
     "=IF(ISERROR(VLOOKUP(RC[-3],AirportCode,2,FALSE)),\"\",VLOOKUP(RC[-4],AirportCode,2,FALSE))", true},
    {"IF(HSI\\10_1\\1460_2\\1470_1___val<>\"\",HSI\\10_1\\1460_2\\1470_1___val,\"\")", 9, 2,
     "=IF(HSI\\10_1\\1460_2\\1470_1___val<>\"\",HSI\\10_1\\1460_2\\1470_1___val,\"\")", true},
    {"#REF!", 12, 3, "=#REF!", true},
    {"CONCATENATE(A1,B2)", 11, 2, "=CONCATENATE(R[-10]C[-1],R[-9]C)", true},
    {"SUM(A1:A5*B1:B5)", 6, 1, "=SUM(R[-5]C:R[-1]C*R[-5]C[1]:R[-1]C[1])", true},
    {"TEXT(C2, B2)", 2, 1, "=TEXT(RC[2], RC[1])", true},
    // An array formula's range ("ref" of <f t="array">) gives ss:ArrayRange.
    {"B1:B5", 1, 2, "=RC:R[4]C", true},
    // No R1C1 form: kept as written.
    {"[1]Sheet1!A1+A1", 1, 1, "=[1]Sheet1!A1+A1", false},
    {"'[Book.xlsx]Sheet 1'!A1", 1, 1, "='[Book.xlsx]Sheet 1'!A1", false},
    {"SUM(Table1[Amount])", 1, 1, "=SUM(Table1[Amount])", false},
    {"Table1[[#This Row],[Qty]]*2", 1, 1, "=Table1[[#This Row],[Qty]]*2", false},
    {"\"open", 1, 1, "=\"open", false},
    {"'Sheet 1'A1", 1, 1, "='Sheet 1'A1", false},
    {"'Sheet 1!A1", 1, 1, "='Sheet 1!A1", false},
    {"Sheet1!+1", 1, 1, "=Sheet1!+1", false},
    {"$A$1$+1", 1, 1, "=$A$1$+1", false},
    {"", 1, 1, "=", true},
};

}  // namespace

TEST(A1Formula, TranslatesToR1C1OrKeepsTheFormula) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.formula);
        std::string out = "left over";
        EXPECT_EQ(TranslateA1Formula(c.formula, c.row, c.col, out), c.translated);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(A1Formula, SharedFormulasGiveEachCellTheMastersFormula) {
    struct Shared {
        const char* master;
        std::int64_t masterRow, masterCol, lastRow, lastCol;
        const char* expected;
    };
    // The first four from the samples: the ref of the master's <f>, and the
    // ss:Formula of every cell of it.
    const Shared kShared[] = {
        {"SUMIF($B$19:$B$82,$B5,G$19:G$82)", 5, 7, 15, 9, "=SUMIF(R19C2:R82C2,RC2,R19C:R82C)"},
        {"B1+1", 1, 3, 1, 10, "=RC[-1]+1"},
        {"TEXT(C2, B2)", 2, 1, 20, 1, "=TEXT(RC[2], RC[1])"},
        {"CODE(B1)", 2, 2, 2, 6, "=CODE(R[-1]C)"},
        {"SUM(Sheet2!A:A,$1:1,\"A1\")+$A$1+A$1+$A1", 2, 2, 4, 4,
         "=SUM(Sheet2!C[-1],R1:R[-1],\"A1\")+R1C1+R1C[-1]+R[-1]C1"},
    };
    for (const Shared& s : kShared) {
        SCOPED_TRACE(s.master);
        for (std::int64_t row = s.masterRow; row <= s.lastRow; ++row) {
            for (std::int64_t col = s.masterCol; col <= s.lastCol; ++col) {
                std::string out;
                EXPECT_TRUE(TranslateSharedA1Formula(s.master, s.masterRow, s.masterCol, row, col, out));
                EXPECT_EQ(out, s.expected) << row << "," << col;
            }
        }
    }
    // A reference moved past the grid's edge comes in from the other side,
    // as when the application fills it; what has no R1C1 form stays.
    std::string out;
    EXPECT_TRUE(TranslateSharedA1Formula("A1+B$1", 2, 2, 1, 1, out));
    EXPECT_EQ(out, "=R[1048575]C[16383]+R1C");
    EXPECT_FALSE(TranslateSharedA1Formula("Table1[Qty]*A1", 2, 2, 3, 2, out));
    EXPECT_EQ(out, "=Table1[Qty]*A1");
}

TEST(A1Formula, ConditionFormulasAsTheApplicationWritesThem) {
    struct Condition {
        const char* formula;
        const char* sheet;
        std::int64_t top, left;
        const char* expected;
        bool translated;
    };
    const Condition kConditions[] = {
        // From the samples: rules on A2430 (and A2433, A2436) and on A2428.
        {"A2429", "CodeLists", 2430, 1, "CodeLists!R[1046146]C", true},
        {"A2431", "CodeLists", 2430, 1, "CodeLists!R[-2428]C", true},
        {"#REF!", "CodeLists", 2428, 1, "CodeLists!#REF!", true},
        {"A2429", "CodeLists", 2428, 1, "CodeLists!R[-2426]C", true},
        {"0", "Instance1", 3, 7, "0", true},
        // Columns move as rows do; other sheets, names, other errors and
        // strings get no sheet name; names that need quotes get them.
        {"AND(C5>$A$1,Sheet2!E9=\"x\",Limit,#N/A)", "Data", 4, 3,
         "AND(Data!R[-2]C[-2]>Data!R1C1,Sheet2!R[2]C=\"x\",Limit,#N/A)", true},
        {"B:B", "My Sheet", 1, 2, "'My Sheet'!C[-1]", true},
        {"A1", "O'Brien", 1, 1, "'O''Brien'!RC", true},
        {"A1", "R2", 1, 1, "'R2'!RC", true},
        {"A1", "B2", 1, 1, "'B2'!RC", true},
        {"A1", "2024", 1, 1, "'2024'!RC", true},
        {"A1", "Plan_2024.v2", 1, 1, "Plan_2024.v2!RC", true},
        {"Table1[Qty]>0", "Data", 1, 1, "Table1[Qty]>0", false},
    };
    for (const Condition& c : kConditions) {
        SCOPED_TRACE(c.formula);
        std::string out;
        EXPECT_EQ(TranslateA1ConditionFormula(c.formula, c.sheet, c.top, c.left, out), c.translated);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(A1Formula, ReadsCellNames) {
    struct Name {
        const char* name;
        bool cell;
        std::int64_t row, col;
    };
    const Name kNames[] = {
        {"A1", true, 1, 1},    {"b12", true, 12, 2},      {"$AA$3", true, 3, 27}, {"XFD1048576", true, 1048576, 16384},
        {"XFE1", false, 0, 0}, {"A1048577", false, 0, 0}, {"B0", false, 0, 0},    {"B12:C13", false, 0, 0},
        {"A01x", false, 0, 0}, {"12", false, 0, 0},       {"", false, 0, 0},
    };
    for (const Name& n : kNames) {
        SCOPED_TRACE(n.name);
        std::int64_t row = 0, col = 0;
        ASSERT_EQ(ParseA1Cell(n.name, row, col), n.cell);
        if (n.cell) {
            EXPECT_EQ(row, n.row);
            EXPECT_EQ(col, n.col);
        }
    }
}

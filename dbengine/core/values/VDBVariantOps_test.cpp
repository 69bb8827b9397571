/*
 * Exercises TVDBVariant's arithmetic, bitwise, numeric, date, comparison and hash operations. The
 * tests build operands with small factories, call an operation that usually overwrites its
 * receiver, then read back both the value and the data type, because many operations change the
 * type as well. Failures are checked in two ways: NativeErrorOf compares the engine's error
 * number, and Raises checks the class of a platform exception. Date arithmetic is also run over
 * the tables kDateAddCases and kDateDiffCases, whose rows give the expected results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/values/VDBVariant.h"
#include "platform/Exceptions.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// The nine expected values follow the order of the parts array in DateDiffAgreesWithPython, from
// year to millisecond. They are 64 bits wide so that a row can hold a difference beyond 32 bits,
// for which the test expects NULL.
struct DateDiffCase {
  int32_t startDay, startMs, endDay, endMs;
  int64_t expected[9];
};
// An expectedDay of 0 marks a row whose result must be NULL; expectedMs is not looked at then.
struct DateAddCase {
  int32_t day, ms;
  TVDBDatePart part;
  int32_t number;
  int32_t expectedDay, expectedMs;
};
#include "dbengine/core/values/testdata/variant_dates.inc"

// The type is fixed before the setter runs, so a wide setter such as SetAsInt64 can fill a narrow
// variant. The returned pointer lets a test pass a temporary operand, as in *Int(5), which lives
// until the end of the full expression.
template <typename Setter>
std::unique_ptr<TVDBVariant> Make(TVDBBaseFieldType t, Setter set) {
  auto v = std::make_unique<TVDBVariant>(t);
  set(*v);
  return v;
}
// The parameter has only 32 bits, so tests that need values such as INT64_MAX call Make with their
// own setter.
std::unique_ptr<TVDBVariant> Int(int32_t i, TVDBBaseFieldType t = bftSignedInt32) {
  return Make(t, [&](TVDBVariant& v) { v.SetAsInt64(i); });
}
std::unique_ptr<TVDBVariant> Dbl(double d, TVDBBaseFieldType t = bftDouble) {
  return Make(t, [&](TVDBVariant& v) { v.SetAsDouble(d); });
}
std::unique_ptr<TVDBVariant> Str(const char* s, TVDBBaseFieldType t = bftVarchar) {
  return Make(t, [&](TVDBVariant& v) { v.SetAsString(s); });
}
// Takes a day number and the milliseconds within that day, of which there are 86,400,000.
std::unique_ptr<TVDBVariant> DT(int32_t day, int32_t ms) {
  return Make(bftDateTime, [&](TVDBVariant& v) { v.SetAsVDBDateTime({day, ms}); });
}

// True only if fn throws E or a class derived from it. The caller names E, while Fn is deduced
// from the lambda.
template <typename E, typename Fn>
bool Raises(Fn&& fn) {
  try {
    fn();
  } catch (const E&) {
    return true;
  } catch (...) {
    // An exception of another class is swallowed here, so the caller's EXPECT_TRUE fails and the
    // rest of the test still runs.
    return false;
  }
  return false;
}

TEST(VDBVariantOpsTest, AdditionNullsAndConcatenation) {
  auto a = Int(5);
  TVDBVariant null(bftSignedInt32);
  // A NULL right operand makes the result NULL but leaves the left operand's type alone.
  a->Add(null);
  EXPECT_TRUE(a->IsNull());
  EXPECT_EQ(a->GetDataType(), bftSignedInt32);
  TVDBVariant n2(bftSignedInt32);
  // With NULL on the left the operators differ: Add takes over the other operand's value, while
  // Sub stays NULL.
  n2.Add(*Int(5));
  EXPECT_EQ(n2.GetAsInteger(), 5);
  TVDBVariant n3(bftSignedInt32);
  n3.Sub(*Int(5));
  EXPECT_TRUE(n3.IsNull());

  auto s = Str("1");
  s->Add(*Str("2"));
  EXPECT_EQ(s->GetDataType(), bftVarchar);
  EXPECT_EQ(s->GetAsString(), "12");
  auto i = Int(1);
  // Adding a text to an integer joins the digits instead of summing: "1" and "2" give "12", which
  // is converted back to the integer 12. In the next case "1x" cannot be converted back, hence
  // error 30051.
  i->Add(*Str("2"));
  EXPECT_EQ(i->GetDataType(), bftSignedInt32);
  EXPECT_EQ(i->GetAsInteger(), 12);
  auto bad = Int(1);
  EXPECT_EQ(NativeErrorOf([&] { bad->Add(*Str("x")); }), 30051);
  auto w = Str("a");
  w->Add(*Make(bftWideVarchar, [](TVDBVariant& v) { v.SetAsWideString(u"\u0100"); }));
  EXPECT_EQ(w->GetDataType(), bftVarchar);  // stored back through the value's own (8-bit) type
  EXPECT_EQ(w->GetAsString(), "a?");
  auto w2 = Make(bftWideVarchar, [](TVDBVariant& v) { v.SetAsWideString(u"\u0100"); });
  // With the wide text on the left the result stays wide, so U+0100 survives here.
  w2->Add(*Str("a"));
  EXPECT_EQ(w2->GetAsWideString(), u"\u0100a");
  TVDBVariant ns(bftVarchar);
  ns.Add(*Str("x"));
  EXPECT_EQ(ns.GetAsString(), "x");
}

TEST(VDBVariantOpsTest, IntegerOverflowRules) {
  auto a = Int(100, bftSignedInt8);
  // Two Int8 operands stay Int8, and 200 is above its maximum of 127.
  EXPECT_TRUE(Raises<platform::ERangeError>([&] { a->Add(*Int(100, bftSignedInt8)); }));
  auto b = Int(INT32_MAX);
  b->Add(*Int(1));
  EXPECT_EQ(b->GetAsInteger(), INT32_MIN);  // 32-bit results wrap around
  auto c = Int(0, bftUnsignedInt16);
  EXPECT_TRUE(Raises<platform::ERangeError>([&] { c->Sub(*Int(1, bftUnsignedInt16)); }));
  auto big = Make(bftSignedInt64, [](TVDBVariant& v) { v.SetAsInt64(INT64_MAX); });
  // Doubling INT64_MAX gives 2^64 - 2, whose low 64 bits read as -2, so 64-bit results wrap like
  // 32-bit ones.
  big->Mul(*Int(2));
  EXPECT_EQ(big->GetAsInt64(), -2);
  // Int8 + UInt8 promote to Int16 (the common type), so 100 + 200 fits.
  auto d = Int(100, bftSignedInt8);
  d->Add(*Int(200, bftUnsignedInt8));
  EXPECT_EQ(d->GetDataType(), bftSignedInt16);
  EXPECT_EQ(d->GetAsSmallint(), 300);
}

TEST(VDBVariantOpsTest, DivisionAndItsErrors) {
  auto a = Int(7);
  a->Division(*Int(2));
  EXPECT_EQ(a->GetAsInteger(), 3);
  auto neg = Int(-7);
  // Integer division cuts toward zero: -3.5 becomes -3, where rounding down would give -4.
  neg->Division(*Int(2));
  EXPECT_EQ(neg->GetAsInteger(), -3);
  auto z = Int(7);
  // Caught by hand because the message text is checked along with the number; ADD_FAILURE covers
  // the case where nothing is thrown.
  try {
    z->Division(*Int(0));
    ADD_FAILURE() << "no error";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 30128);
    EXPECT_EQ(e.Message(), u"Division error: Division by zero - Native error: 30128");
  }
  for (TVDBBaseFieldType t : {bftSignedInt8, bftUnsignedInt16, bftUnsignedInt32, bftDate, bftTime}) {
    auto v = Int(7, t);
    EXPECT_EQ(NativeErrorOf([&] { v->Division(*Int(0, t)); }), 30128) << int(t);
  }
  auto i64 = Make(bftSignedInt64, [](TVDBVariant& v) { v.SetAsInt64(7); });
  EXPECT_EQ(NativeErrorOf([&] { i64->Division(*Int(0)); }), 30128);
  // The smallest value divided by -1 raises instead of trapping.
  auto minv = Int(INT32_MIN);
  // The quotient 2147483648 has no signed 32-bit form, and it is reported under the same number as
  // a division by zero.
  EXPECT_EQ(NativeErrorOf([&] { minv->Division(*Int(-1)); }), 30128);
  auto min64 = Make(bftSignedInt64, [](TVDBVariant& v) { v.SetAsInt64(INT64_MIN); });
  EXPECT_EQ(NativeErrorOf([&] { min64->Division(*Int(-1)); }), 30128);
  auto dt = DT(10, 10);
  // The divisor's day is 0 although its millisecond part is 1, and this still counts as a division
  // error.
  EXPECT_EQ(NativeErrorOf([&] { dt->Division(*DT(0, 1)); }), 30128);

  auto d = Dbl(7.0);
  // A double on the left keeps the fraction, where the integer case above gave 3.
  d->Division(*Int(2));
  EXPECT_EQ(d->GetAsDouble(), 3.5);
  auto dz = Dbl(1.0);
  EXPECT_EQ(NativeErrorOf([&] { dz->Division(*Dbl(0)); }), 30128);
  auto dzz = Dbl(0.0);
  // Zero over zero raises as well instead of yielding NaN.
  EXPECT_EQ(NativeErrorOf([&] { dzz->Division(*Dbl(0)); }), 30128);
  auto u = Int(-1, bftUnsignedInt32);  // 4294967295
  u->Division(*Int(2, bftUnsignedInt32));
  // Half of 4294967295, cut down. Treating the operand as signed would divide -1 by 2 and give 0.
  EXPECT_EQ(u->GetAsCardinal(), 2147483647u);
  auto txt = Str("a");
  EXPECT_EQ(NativeErrorOf([&] { txt->Division(*Str("b")); }), 30127);
  auto blob = Make(bftBlob, [](TVDBVariant& v) { v.SetData(const_cast<char*>("ab"), 2, bftBlob, true); });
  // A blob is refused with its own number even though the divisor is a valid non-zero integer.
  EXPECT_EQ(NativeErrorOf([&] { blob->Division(*Int(1)); }), 30052);
}

TEST(VDBVariantOpsTest, DateTimeAndLogicalArithmetic) {
  auto a = DT(10, 80000000);
  // The milliseconds add up to 90,000,000. One full day of 86,400,000 carries into the day number,
  // leaving 3,600,000.
  a->Add(*DT(0, 10000000));
  EXPECT_EQ(a->GetAsVDBDateTime().Date, 11);
  EXPECT_EQ(a->GetAsVDBDateTime().Time, 3600000);
  auto t = Int(true, bftLogical);
  t->Mul(*Make(bftLogical, [](TVDBVariant& v) { v.SetAsBoolean(false); }));
  EXPECT_TRUE(t->GetAsBoolean());
  auto date = Make(bftDate, [](TVDBVariant& v) { v.SetAsVDBDate(700000); });
  // An integer added to a date counts as days, and the result remains a date.
  date->Add(*Int(5));
  EXPECT_EQ(date->GetDataType(), bftDate);
  EXPECT_EQ(date->GetAsVDBDate(), 700005);
  auto s = Str("a");
  // Text supports Add as concatenation, but subtraction and multiplication are refused, each with
  // its own error number.
  EXPECT_EQ(NativeErrorOf([&] { s->Sub(*Str("b")); }), 30125);
  EXPECT_EQ(NativeErrorOf([&] { s->Mul(*Str("b")); }), 30126);
}

TEST(VDBVariantOpsTest, Inversion) {
  auto t = Make(bftTime, [](TVDBVariant& v) { v.SetAsVDBTime(1000); });
  // A time is inverted by taking it from a full day, so 1000 becomes 86,399,000 and does not go
  // negative.
  t->InvertValue();
  EXPECT_EQ(t->GetAsVDBTime(), 86400000 - 1000);
  auto u = Int(5, bftUnsignedInt8);
  // An unsigned byte keeps the low eight bits of the negated value: -5 is stored as 251 and -128
  // as 128. For 200 below, the negated value is under -128 and a range error is raised.
  u->InvertValue();
  EXPECT_EQ(u->GetAsByte(), 251);
  auto u128 = Int(128, bftUnsignedInt8);
  u128->InvertValue();
  EXPECT_EQ(u128->GetAsByte(), 128);
  auto u200 = Int(200, bftUnsignedInt8);
  EXPECT_TRUE(Raises<platform::ERangeError>([&] { u200->InvertValue(); }));
  auto m = Int(-128, bftSignedInt8);
  // Int8 has no +128. This case raises EIntOverflow, not the ERangeError of the unsigned one.
  EXPECT_TRUE(Raises<platform::EIntOverflow>([&] { m->InvertValue(); }));
  auto d = Dbl(2.5);
  d->InvertValue();
  EXPECT_EQ(d->GetAsDouble(), -2.5);
  auto s = Str("a");
  EXPECT_EQ(NativeErrorOf([&] { s->InvertValue(); }), 30123);
  TVDBVariant n(bftSignedInt32);
  n.InvertValue();
  EXPECT_TRUE(n.IsNull());
}

TEST(VDBVariantOpsTest, BitwiseOperators) {
  auto a = Int(0x0C);
  // The next four operations build on one another's result: 0x0C and 0x0A give 0x08, then 0x09,
  // then 0x06. The shift by 33 acts as a shift by 1 and ends at 0x0C.
  a->AndData(*Int(0x0A));
  EXPECT_EQ(a->GetAsInteger(), 0x08);
  a->OrData(*Int(0x01));
  EXPECT_EQ(a->GetAsInteger(), 0x09);
  a->XorData(*Int(0x0F));
  EXPECT_EQ(a->GetAsInteger(), 0x06);
  a->ShlData(*Int(33));  // the count is taken modulo 32
  EXPECT_EQ(a->GetAsInteger(), 0x0C);
  auto n = Int(-8);
  // -8 is 0xFFFFFFF8, so one zero entering from the left gives 0x7FFFFFFC.
  n->ShrData(*Int(1));  // logical shift: zeros enter
  EXPECT_EQ(n->GetAsInteger(), 0x7FFFFFFC);
  auto s8 = Int(-1, bftSignedInt8);
  // Shifting just the eight bits would give 0x7F, which fits in Int8. The range error shows that
  // the shift works on a wider, sign-extended value.
  EXPECT_TRUE(Raises<platform::ERangeError>([&] { s8->ShrData(*Int(1, bftSignedInt8)); }));
  auto i64 = Make(bftSignedInt64, [](TVDBVariant& v) { v.SetAsInt64(1); });
  // The left operand's width decides the shift, so a count of 40 is not reduced modulo 32 here.
  i64->ShlData(*Int(40));
  EXPECT_EQ(i64->GetAsInt64(), 1LL << 40);
  auto nt = Int(0x0F, bftUnsignedInt8);
  nt->NotData();
  EXPECT_EQ(nt->GetAsByte(), 0xF0);
  auto b = Make(bftLogical, [](TVDBVariant& v) { v.SetAsBoolean(true); });
  b->XorData(*Make(bftLogical, [](TVDBVariant& v) { v.SetAsBoolean(true); }));
  EXPECT_FALSE(b->GetAsBoolean());
  // Logical values accept XOR but not shifts.
  EXPECT_EQ(NativeErrorOf([&] { b->ShlData(*Make(bftLogical, [](TVDBVariant& v) { v.SetAsBoolean(true); })); }),
            11648);
  auto d = Dbl(1);
  EXPECT_EQ(NativeErrorOf([&] { d->AndData(*Dbl(1)); }), 11645);
  EXPECT_EQ(NativeErrorOf([&] { d->NotData(); }), 11647);
  auto x = Int(3);
  x->AndData(TVDBVariant(bftSignedInt32));
  EXPECT_TRUE(x->IsNull());
}

TEST(VDBVariantOpsTest, NumericFunctions) {
  auto a = Int(-5);
  a->AbsData();
  EXPECT_EQ(a->GetAsInteger(), 5);
  auto amin = Int(INT32_MIN);
  // INT32_MIN has no positive 32-bit counterpart.
  EXPECT_TRUE(Raises<platform::EIntOverflow>([&] { amin->AbsData(); }));
  auto sg = Dbl(-0.5);
  sg->SignData();
  // The sign replaces the value but stays a double.
  EXPECT_EQ(sg->GetAsDouble(), -1.0);
  EXPECT_EQ(NativeErrorOf([&] { Str("x")->SignData(); }), 11652);

  auto c = Dbl(-2.5);
  // Ceiling and floor turn the double into a 32-bit integer and part ways on negatives: -2.5 goes
  // up to -2 and down to -3.
  c->CeilingData();
  EXPECT_EQ(c->GetDataType(), bftSignedInt32);
  EXPECT_EQ(c->GetAsInteger(), -2);
  auto f = Dbl(-2.5);
  f->FloorData();
  EXPECT_EQ(f->GetAsInteger(), -3);
  auto cs = Str("x");
  // Text becomes NULL here without an error, whereas SignData above raises for it.
  cs->CeilingData();
  EXPECT_TRUE(cs->IsNull());

  auto m = Int(-7);
  auto divisor = Int(3);
  // ModData converts the divisor itself to 64 bits, so its argument is modified. Code that needs
  // the divisor's old type afterwards must keep a copy.
  m->ModData(*divisor);
  EXPECT_EQ(m->GetAsInt64(), -1);  // sign of the dividend, as C and the processor do
  EXPECT_EQ(divisor->GetDataType(), bftSignedInt64);
  auto m0 = Int(7);
  auto zero = Int(0);
  // This is the platform's EDivByZero, not the engine error 30128 that Division raises.
  EXPECT_TRUE(Raises<platform::EDivByZero>([&] { m0->ModData(*zero); }));
  auto mmin = Make(bftSignedInt64, [](TVDBVariant& v) { v.SetAsInt64(INT64_MIN); });
  auto minus1 = Int(-1);
  // The matching quotient would overflow 64 bits, yet the remainder is well defined as 0 and must
  // come back without a trap.
  mmin->ModData(*minus1);
  EXPECT_EQ(mmin->GetAsInt64(), 0);

  auto p = Int(2);
  auto e = Int(10);
  // Two integers give a 64-bit integer, while the doubles below give an extended value.
  p->PowerData(*e);
  EXPECT_EQ(p->GetDataType(), bftSignedInt64);
  EXPECT_EQ(p->GetAsInt64(), 1024);
  auto pf = Dbl(2);
  auto half = Dbl(0.5);
  pf->PowerData(*half);
  EXPECT_EQ(pf->GetDataType(), bftExtended);
  EXPECT_EQ(pf->GetAsExtended(), std::sqrt(2.0L));

  auto pi = Int(0);
  // A typed variant keeps its type, so pi is stored as the integer 3; the untyped one below
  // becomes extended.
  pi->PiData();
  EXPECT_EQ(pi->GetAsInteger(), 3);
  TVDBVariant pe;
  pe.PiData();
  EXPECT_EQ(pe.GetAsExtended(), std::numbers::pi_v<long double>);

  // The fixed seed makes the 50 draws repeatable.
  platform::SeedSharedRandom(7);
  for (int k = 0; k < 50; ++k) {
    auto r = Int(1);
    // The argument is an exclusive upper limit, giving 0 to 9. Passing nullptr instead asks for a
    // fraction from 0 up to but not including 1.
    r->RandomData(Int(10).get());
    EXPECT_GE(r->GetAsInteger(), 0);
    EXPECT_LT(r->GetAsInteger(), 10);
    TVDBVariant rf;
    rf.RandomData(nullptr);
    EXPECT_EQ(rf.GetDataType(), bftExtended);
    EXPECT_GE(rf.GetAsExtended(), 0.0L);
    EXPECT_LT(rf.GetAsExtended(), 1.0L);
  }
}

TEST(VDBVariantOpsTest, RoundAndTruncate) {
  // A null text means that a 64-bit integer is expected. Ties depend on the digits argument:
  // without one they go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. With one, 1.25 to
  // one digit gives "1.3", away from zero.
  struct Case {
    double x;
    int digits;  // -100: no digits argument
    bool round;
    const char* text;
    int64_t integer;
  } cases[] = {
      {2.346, 2, true, "2.35", 0},   {-2.346, 2, true, "-2.35", 0}, {2.5, -100, true, nullptr, 2},
      {3.5, -100, true, nullptr, 4}, {-2.5, -100, true, nullptr, -2}, {-2.7, -100, false, nullptr, -2},
      {2.7, -100, false, nullptr, 2}, {2.349, 2, false, "2.34", 0},  {2.0, 3, true, "2.000", 0},
      {1.25, 1, true, "1.3", 0},     {1.23456, 0, true, "1", 0},
  };
  for (const auto& c : cases) {
    auto v = Dbl(c.x);
    auto digits = Int(c.digits);
    TVDBVariant* arg = c.digits == -100 ? nullptr : digits.get();
    if (c.round) v->RoundData(arg);
    else v->TruncateData(arg);
    // Passing a digits argument, even 0, makes the result a text with that many decimals, padded
    // as in "2.000"; without one the result is an integer.
    if (c.text) {
      EXPECT_EQ(v->GetDataType(), bftVarchar);
      EXPECT_EQ(v->GetAsString(), c.text) << c.x;
    } else {
      EXPECT_EQ(v->GetDataType(), bftSignedInt64);
      EXPECT_EQ(v->GetAsInt64(), c.integer) << c.x;
    }
  }
  TVDBVariant n(bftDouble);
  // Rounding NULL keeps it NULL but changes the type to a 64-bit integer, whereas TruncateData
  // raises for the same input.
  n.RoundData(nullptr);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.GetDataType(), bftSignedInt64);
  TVDBVariant nt(bftDouble);
  EXPECT_EQ(NativeErrorOf([&] { nt.TruncateData(nullptr); }), 30016);
  auto ten = Int(10);
  // Ten digits overflow for 1.5, yet the whole number 2.0 below accepts a million and simply gets
  // zeros.
  EXPECT_TRUE(Raises<platform::EIntOverflow>([&] { Dbl(1.5)->RoundData(ten.get()); }));
  auto many = Int(1000000);
  auto whole = Dbl(2.0);
  whole->RoundData(many.get());
  EXPECT_EQ(whole->GetAsString(), "2.000000000000000000");  // at most 18 decimals
  auto negative = Int(-1);
  EXPECT_TRUE(Raises<platform::EConvertError>([&] { Dbl(1.5)->RoundData(negative.get()); }));
}

TEST(VDBVariantOpsTest, TruncateWithDigitsCutsTowardZeroForBothSigns) {
  // Rows come mostly in pairs of opposite sign, since rounding down would pass the positive ones
  // and fail the negative: -2.349 must give "-2.34", not "-2.35".
  struct Case {
    double x;
    int digits;
    const char* text;
  } cases[] = {
      {2.349, 2, "2.34"},   {-2.349, 2, "-2.34"}, {2.349, 1, "2.3"},     {-2.349, 1, "-2.3"},
      {2.999, 0, "2"},      {-2.999, 0, "-2"},    {0.999, 2, "0.99"},    {-0.999, 2, "-0.99"},
      {-0.011, 2, "-0.01"}, {-7.5, 0, "-7"},      {-1.23456, 4, "-1.2345"}, {1.23456, 4, "1.2345"},
      {-3.0, 2, "-3.00"},   {3.0, 2, "3.00"},     {-123.456789, 5, "-123.45678"},
  };
  for (const auto& c : cases) {
    auto v = Dbl(c.x);
    auto digits = Int(c.digits);
    v->TruncateData(digits.get());
    EXPECT_EQ(v->GetDataType(), bftVarchar);
    EXPECT_EQ(v->GetAsString(), c.text) << c.x << " digits " << c.digits;
  }
  auto ten = Int(10);
  EXPECT_TRUE(Raises<platform::EIntOverflow>([&] { Dbl(-1.5)->TruncateData(ten.get()); }));
}

TEST(VDBVariantOpsTest, FloatingPointFamily) {
  auto e = Dbl(1);
  e->ExpData();
  EXPECT_DOUBLE_EQ(e->GetAsDouble(), std::exp(1.0));
  auto l = Dbl(8);
  auto two = Int(2);
  // The argument is the base of the logarithm: 2 to the power 3 is 8.
  l->LogData(two.get());
  EXPECT_DOUBLE_EQ(l->GetAsDouble(), 3.0);
  auto i = Int(100);
  i->Log10Data();
  EXPECT_EQ(i->GetDataType(), bftSignedInt32);
  EXPECT_EQ(i->GetAsInteger(), 2);
  auto r = Int(3);
  r->SqrtData();
  EXPECT_EQ(r->GetAsInteger(), 2);  // 1.732 rounded
  auto a2 = Dbl(1);
  auto x = Dbl(-1);
  // The receiver is y and the argument is x, so swapping them would give a different angle.
  a2->Atan2Data(x.get());
  EXPECT_DOUBLE_EQ(a2->GetAsDouble(), std::atan2(1.0, -1.0));
  auto deg = Dbl(std::numbers::pi);
  deg->DegreesData();
  EXPECT_DOUBLE_EQ(deg->GetAsDouble(), 180.0);
  auto sq = Int(46341);
  // 46341 squared is 2,147,488,281, just above the 32-bit maximum of 2,147,483,647. Likewise 12
  // squared is 144, above Int8's 127.
  EXPECT_TRUE(Raises<platform::EIntOverflow>([&] { sq->SqrData(); }));
  auto sq8 = Int(12, bftSignedInt8);
  EXPECT_TRUE(Raises<platform::EIntOverflow>([&] { sq8->SqrData(); }));
  auto sqd = Dbl(1.5);
  sqd->SqrData();
  EXPECT_EQ(sqd->GetAsDouble(), 2.25);
  // Results that plain floating point would give as infinity or NaN are raised as exceptions, with
  // separate classes for poles, invalid arguments and overflow.
  EXPECT_TRUE(Raises<platform::EZeroDivide>([&] { Dbl(0)->LogData(nullptr); }));
  EXPECT_TRUE(Raises<platform::EInvalidOp>([&] { Dbl(-1)->SqrtData(); }));
  EXPECT_TRUE(Raises<platform::EInvalidOp>([&] { Dbl(2)->AcosData(); }));
  EXPECT_TRUE(Raises<platform::EOverflow>([&] { Dbl(1e5)->ExpData(); }));
  // ExpData refuses text even when it holds a number.
  EXPECT_EQ(NativeErrorOf([&] { Str("2")->ExpData(); }), 12488);
  EXPECT_EQ(NativeErrorOf([&] { Str("x")->CosData(); }), 30051);
  TVDBVariant n(bftDouble);
  n.SinData();
  EXPECT_TRUE(n.IsNull());
}

TEST(VDBVariantOpsTest, Hex) {
  auto i = Int(255);
  // The C++ format adds 0x and uses lower-case digits. A 32-bit value is padded to eight of them.
  i->HexData(ahexfCPP);
  EXPECT_EQ(i->GetDataType(), bftWideChar);
  EXPECT_EQ(i->GetAsWideString(), u"0x000000ff");
  auto s = Str("AB");
  // Text is dumped byte by byte as stored. The wide "A" below therefore gives 4100, low byte
  // first.
  s->HexData(ahexfDollar);
  EXPECT_EQ(s->GetAsWideString(), u"$4142");
  auto w = Make(bftWideVarchar, [](TVDBVariant& v) { v.SetAsWideString(u"A"); });
  w->HexData(ahexfDefault);
  EXPECT_EQ(w->GetAsWideString(), u"4100");
  auto neg = Int(-1, bftSignedInt8);
  // A signed byte is widened to 32 bits first and shows eight digits, while an unsigned byte shows
  // two.
  neg->HexData(ahexfDefault);
  EXPECT_EQ(neg->GetAsWideString(), u"FFFFFFFF");
  auto u8 = Int(10, bftUnsignedInt8);
  u8->HexData(ahexfDefault);
  EXPECT_EQ(u8->GetAsWideString(), u"0A");
  auto i64 = Make(bftSignedInt64, [](TVDBVariant& v) { v.SetAsInt64(-2); });
  i64->HexData(ahexfDefault);
  EXPECT_EQ(i64->GetAsWideString(), u"FFFFFFFFFFFFFFFE");
  auto d = Dbl(1.5);
  d->HexData(ahexfDefault);
  EXPECT_TRUE(d->IsNull());
  EXPECT_EQ(d->GetDataType(), bftChar);
}

TEST(VDBVariantOpsTest, DateAddEdgeCases) {
  // 2015-01-31 is engine day 735629 (Python's date ordinal).
  auto v = Make(bftDate, [](TVDBVariant& x) { x.SetAsVDBDate(735629); });
  // February 2015 has no day 31, so the day is cut back to the month's last one.
  v->DateAdd(dpMONTH, 1);
  EXPECT_EQ(v->GetDataType(), bftDate);
  EXPECT_EQ(v->GetAsVDBDate(), 735657);  // 2015-02-28
  auto m = Make(bftDate, [](TVDBVariant& x) { x.SetAsVDBDate(735658); });  // 2015-03-01
  m->DateAdd(dpDAY, -1);
  EXPECT_EQ(m->GetAsVDBDate(), 735657);
  auto u = Make(bftDate, [](TVDBVariant& x) { x.SetAsVDBDate(735658); });
  // An undefined date part leaves the value as it was.
  u->DateAdd(dpUNDEFINED, 5);
  EXPECT_EQ(u->GetAsVDBDate(), 735658);
  TVDBVariant null(bftDate);
  // A NULL input also loses its date type.
  null.DateAdd(dpDAY, 1);
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(null.GetDataType(), bftUnknown);
  auto far = Make(bftDate, [](TVDBVariant& x) { x.SetAsVDBDate(3652059); });  // 9999-12-31
  // A result past the last supported day becomes NULL and raises nothing.
  far->DateAdd(dpDAY, 1);
  EXPECT_TRUE(far->IsNull());
  // A number is taken as an engine date.
  auto n = Int(735629);
  n->DateAdd(dpDAY, 1);
  EXPECT_EQ(n->GetDataType(), bftDateTime);
  EXPECT_EQ(n->GetAsVDBDateTime().Date, 735630);
}

TEST(VDBVariantOpsTest, DateAddAgreesWithPython) {
  for (const auto& c : kDateAddCases) {
    auto v = DT(c.day, c.ms);
    v->DateAdd(c.part, c.number);
    SCOPED_TRACE(testing::Message() << c.day << " " << c.ms << " part " << int(c.part) << " n " << c.number);
    if (c.expectedDay == 0) {
      EXPECT_TRUE(v->IsNull());
    } else {
      // Stops before a NULL is read as a date. A failure here ends the whole test, so later rows
      // are not tried.
      ASSERT_FALSE(v->IsNull());
      EXPECT_EQ(v->GetAsVDBDateTime().Date, c.expectedDay);
      EXPECT_EQ(v->GetAsVDBDateTime().Time, c.expectedMs);
    }
  }
}

TEST(VDBVariantOpsTest, DateDiffEdgeCases) {
  // INT64_MIN stands for a NULL result. It cannot be mistaken for a real difference, since those
  // fit in 32 bits.
  auto diff = [](TVDBDatePart part, std::unique_ptr<TVDBVariant> a, std::unique_ptr<TVDBVariant> b) {
    TVDBVariant r;
    r.DateDiff(part, *a, *b);
    return r.IsNull() ? INT64_MIN : r.GetAsInt64();
  };
  // Differences count the boundaries crossed, not the time elapsed, so one day over New Year is a
  // full year.
  EXPECT_EQ(diff(dpYEAR, DT(735598, 0), DT(735599, 0)), 1);  // 2014-12-31 .. 2015-01-01
  EXPECT_EQ(diff(dpHOUR, DT(735599, 39540000), DT(735599, 39660000)), 1);  // 10:59 .. 11:01
  EXPECT_EQ(diff(dpHOUR, DT(735599, 39660000), DT(735599, 39540000)), -1);
  // Weeks begin on Sunday: one day from Saturday to Sunday crosses a boundary, six days from
  // Sunday to Saturday do not.
  EXPECT_EQ(diff(dpWEEK, DT(735601, 0), DT(735602, 0)), 1);  // Saturday 2015-01-03 .. Sunday
  EXPECT_EQ(diff(dpWEEK, DT(735602, 0), DT(735608, 0)), 0);  // Sunday .. next Saturday
  EXPECT_EQ(diff(dpDAY, DT(735604, 0), std::make_unique<TVDBVariant>(bftDateTime)), INT64_MIN);
  EXPECT_EQ(diff(dpMILLISECOND, DT(1, 0), DT(3652059, 0)), INT64_MIN);  // beyond 32 bits
  // Texts are read as dates; January's 31 days and February's 28 make 59.
  EXPECT_EQ(diff(dpDAY, Str("2015-01-01"), Str("2015-03-01")), 59);
  TVDBVariant keep;
  keep.SetAsInteger(9);
  auto a = DT(1, 0), b = DT(2, 0);
  // An undefined part leaves the receiver untouched, so the 9 stored before must still be there.
  keep.DateDiff(dpUNDEFINED, *a, *b);
  EXPECT_EQ(keep.GetAsInteger(), 9);
}

TEST(VDBVariantOpsTest, DateDiffAgreesWithPython) {
  // The order must match the columns of DateDiffCase::expected, which is indexed by the same p.
  static const TVDBDatePart parts[] = {dpYEAR, dpQUARTER, dpMONTH, dpDAY, dpWEEK, dpHOUR, dpMINUTE, dpSECOND, dpMILLISECOND};
  for (const auto& c : kDateDiffCases) {
    for (int p = 0; p < 9; ++p) {
      auto a = DT(c.startDay, c.startMs), b = DT(c.endDay, c.endMs);
      TVDBVariant r;
      r.DateDiff(parts[p], *a, *b);
      SCOPED_TRACE(testing::Message() << c.startDay << "/" << c.startMs << " .. " << c.endDay << "/" << c.endMs
                                      << " part " << p);
      if (c.expected[p] < INT32_MIN || c.expected[p] > INT32_MAX) {
        EXPECT_TRUE(r.IsNull());
      } else {
        ASSERT_FALSE(r.IsNull());
        EXPECT_EQ(r.GetDataType(), bftSignedInt32);
        EXPECT_EQ(r.GetAsInteger(), c.expected[p]);
      }
    }
  }
}

TEST(VDBVariantOpsTest, Compare) {
  auto abc = Str("abc"), ABD = Str("ABD");
  // The three flags ask, in order, for NULLs to be reported separately, for case to be ignored,
  // and for a partial key match.
  EXPECT_EQ(abc->Compare(*ABD, false, true, false), cmprLower);
  EXPECT_EQ(Str("b")->Compare(*Str("a"), false, false, false), cmprGreater);
  EXPECT_EQ(Str("abc")->Compare(*Str("ABC"), false, true, false), cmprEqual);
  EXPECT_NE(Str("abc")->Compare(*Str("ABC"), false, false, false), cmprEqual);
  // Partial keys compare over the argument's length.
  EXPECT_EQ(Str("abcdef")->Compare(*Str("abc"), false, false, true), cmprEqual);
  // The shorter left text lacks the third character of the key, so it sorts lower.
  EXPECT_EQ(Str("ab")->Compare(*Str("abc"), false, false, true), cmprLower);

  TVDBVariant null(bftSignedInt32);
  auto five = Int(5);
  // Without the first flag a NULL sorts below any value shown here and equals another NULL; with
  // it, separate results tell which side was NULL.
  EXPECT_EQ(null.Compare(*five, false, false, false), cmprLower);
  EXPECT_EQ(null.Compare(*five, true, false, false), cmprLeftNull);
  EXPECT_EQ(five->Compare(null, true, false, false), cmprRightNull);
  EXPECT_EQ(five->Compare(null, false, false, false), cmprGreater);
  EXPECT_EQ(null.Compare(null, true, false, false), cmprBothNull);
  EXPECT_EQ(null.Compare(null, false, false, false), cmprEqual);

  auto blob = Make(bftBlob, [](TVDBVariant& v) { v.SetData(const_cast<char*>("ab"), 2, bftBlob, true); });
  try {
    // Blobs cannot be compared at all, not even with themselves.
    blob->Compare(*blob, false, false, false);
    ADD_FAILURE();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 30047);
    EXPECT_NE(e.Message().find(u"BLOB"), String::npos);
  }
  auto date = Make(bftDate, [](TVDBVariant& v) { v.SetAsVDBDate(735629); });
  // The text is converted to a date first: "x" fails there, while a valid date compares equal. A
  // logical value has no such conversion and gets a different error.
  EXPECT_EQ(NativeErrorOf([&] { date->Compare(*Str("x"), false, false, false); }), 30051);
  EXPECT_EQ(date->Compare(*Str("2015-01-31"), false, false, false), cmprEqual);
  EXPECT_EQ(NativeErrorOf([&] { date->Compare(*Make(bftLogical, [](TVDBVariant& v) { v.SetAsBoolean(true); }), false,
                                                false, false); }),
            30044);

  auto umax = Int(-1, bftUnsignedInt32);
  EXPECT_EQ(umax->Compare(*Int(1, bftUnsignedInt32), false, false, false), cmprLower);
  EXPECT_EQ(Int(200, bftUnsignedInt8)->Compare(*Int(1, bftUnsignedInt8), false, false, false), cmprGreater);
  // The integer is not compared against a truncated 2.5, which would make the two equal.
  EXPECT_EQ(Int(2)->Compare(*Dbl(2.5), false, false, false), cmprLower);
  // NaN comes out lower even against another NaN, so cmprEqual cannot be used to find one.
  EXPECT_EQ(Dbl(NAN)->Compare(*Dbl(NAN), false, false, false), cmprLower);
  EXPECT_EQ(DT(5, 2)->Compare(*DT(5, 1), false, false, false), cmprGreater);

  // A memo against a text: the result describes the operand Compare was called on.
  auto memo = Make(bftClob, [](TVDBVariant& v) { v.SetData(const_cast<char*>("b"), 1, bftClob, true); });
  EXPECT_EQ(memo->Compare(*Str("a"), false, false, false), cmprGreater);
  EXPECT_EQ(Str("a")->Compare(*memo, false, false, false), cmprLower);
  // Comparing never changes either side.
  auto i = Int(7);
  auto s = Str("7");
  EXPECT_EQ(i->Compare(*s, false, false, false), cmprEqual);
  EXPECT_EQ(i->GetDataType(), bftSignedInt32);
  EXPECT_EQ(s->GetDataType(), bftVarchar);
}

// Wide texts linked in place at odd addresses, as a record buffer holds them after the null flags
// or an odd-sized field: the comparison must give the same order as anywhere else.
TEST(VDBVariantOpsTest, CompareWideTextsAtOddAddresses) {
  // The texts differ in letter case throughout and in their last character, so the whole length
  // has to be compared to find the order.
  const String longA = String(300, u'x') + u"a", longB = String(300, u'X') + u"b";
  struct Case {
    String left, right;
    bool caseInsensitive;
    TVDBCompareResult expected;
  } cases[] = {
      {u"docs/Readme.txt", u"DOCS/README.TXT", true, cmprEqual},
      {u"docs/Readme.txt", u"DOCS/README.TXT", false, cmprLower},
      {u"b", u"A", true, cmprGreater},
      {u"abc", u"abd", false, cmprLower},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true, cmprEqual},  // the full comparison
      {u"\u00e9", u"f", false, cmprLower},
      {longA, longB, true, cmprLower},  // longer than the copy held in place
      {longB, longA, false, cmprGreater},
      {u"", u"a", true, cmprLower},
  };
  // Each text one byte into its own buffer, with its terminator.
  auto placed = [](std::vector<uint8_t>& bytes, const String& text) {
    // Room for one byte of shift, two bytes per unit including the terminator, and one spare: six
    // bytes for "b". The 0xEE filler keeps stray zeros from passing as a terminator.
    bytes.assign(1 + 2 * (text.size() + 1) + 1, 0xEE);
    // Shifts by one only if the buffer starts at an even address, so the text always lands on an
    // odd one.
    uint8_t* at = bytes.data() + (reinterpret_cast<uintptr_t>(bytes.data()) % 2 == 0 ? 1 : 0);
    for (size_t i = 0; i <= text.size(); ++i) {
      const char16_t unit = i < text.size() ? text[i] : 0;
      // Written byte by byte, low byte first, because a char16_t must not be stored through a
      // misaligned pointer.
      at[2 * i] = static_cast<uint8_t>(unit & 0xFF);
      at[2 * i + 1] = static_cast<uint8_t>(unit >> 8);
    }
    return at;
  };
  for (const Case& c : cases) {
    // Declared before the variants, which only link to these bytes, so the buffers are destroyed
    // after them.
    std::vector<uint8_t> lb, rb;
    TVDBVariant left(bftWideVarchar), right(bftWideVarchar);
    // The length is in bytes and includes the terminator, so "b" is passed as 4. The final false
    // links the buffer in place.
    left.SetData(placed(lb, c.left), static_cast<int32_t>(2 * (c.left.size() + 1)), bftWideVarchar, false);
    right.SetData(placed(rb, c.right), static_cast<int32_t>(2 * (c.right.size() + 1)), bftWideVarchar, false);
    EXPECT_EQ(left.Compare(right, false, c.caseInsensitive, false), c.expected)
        << platform::Utf16ToUtf8(c.left) << " / " << platform::Utf16ToUtf8(c.right);
  }
}

TEST(VDBVariantOpsTest, BinaryHash) {
  TVDBVariant n1(bftSignedInt32), n2(bftVarchar);
  // NULL hashes to one fixed value whatever the variant's type.
  EXPECT_EQ(n1.GetBinaryHash(), 0x73B58EAFu);
  EXPECT_EQ(n2.GetBinaryHash(), 0x73B58EAFu);
  EXPECT_EQ(Str("abc")->GetBinaryHash(), Str("abc")->GetBinaryHash());
  EXPECT_NE(Str("abc")->GetBinaryHash(), Str("abd")->GetBinaryHash());
  // CRC of the bytes from the seed, plus the bytes for short values.
  const char abc[] = "abc";
  // For these three bytes the sum 97 + 98 + 99 = 294 is added to the CRC; the eleven-byte text
  // below gets no such addition.
  EXPECT_EQ(Str("abc")->GetBinaryHash(), CalcCRC32(0xDE3C6A08u, abc, 3) + 'a' + 'b' + 'c');
  const char longText[] = "abcdefghijk";
  EXPECT_EQ(Str(longText)->GetBinaryHash(), CalcCRC32(0xDE3C6A08u, longText, 11));
  const int32_t seven = 7;
  // The integer is hashed over its four stored bytes, whose sum is 7.
  EXPECT_EQ(Int(7)->GetBinaryHash(), CalcCRC32(0xDE3C6A08u, &seven, 4) + 7);
}

}  // namespace
}  // namespace vdb

// The operator base: a compute slot an operator does not fill answers
// "operator not supported.", the filled ones do the work through the base,
// kind codes and names stay fixed, and attribute accessors decline and
// touch nothing where an operator has no such attribute.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "operator_test_support.h"
#include "operators/Add"
#include "operators/GlobalAveragePool"
#include "operators/MatMul"
#include "operators/Relu"
#include "operators/Reshape"
#include "operators/Softmax"
#include "operators/Transpose"

using namespace vetra;
using namespace testing_support;

namespace {

typedef baseOperator<float, float, float> floatOperator;
typedef baseOperator<float, float, long> reshapeOperator;

// The four compute shapes of the base, in the order of their slots.
enum computeSlot { oneByValue, oneByReference, twoInputs, threeInputs };

const char* slotName(computeSlot slot) {
    switch (slot) {
        case oneByValue: return "one input by value";
        case oneByReference: return "one input by reference";
        case twoInputs: return "two inputs";
        default: return "three inputs";
    }
}

// A compute shape called through the base; the by-reference one needs a
// member pointer, since an lvalue would match the by-value shape as well.
template <typename Base>
tensor<float> callSlot(
    Base& op, computeSlot slot, tensor<float>& x,
    tensor<typename std::conditional<std::is_same<Base, reshapeOperator>::value, long, float>::type>& y) {
    tensor<float> (Base::*byReference)(tensor<float>&) = &Base::compute;
    switch (slot) {
        case oneByValue: return op.compute(tensor<float>(x));
        case oneByReference: return (op.*byReference)(x);
        case twoInputs: return op.compute(x, y);
        default: return op.compute(x, y, y);
    }
}

struct SlotCase {
    const char* label;
    std::function<std::unique_ptr<floatOperator>()> make;
    std::vector<computeSlot> unsupported;
};

std::vector<SlotCase> slotCases() {
    return {
        {"Relu",
         [] { return std::unique_ptr<floatOperator>(new Relu<float, float>("Relu3")); },
         {oneByValue, twoInputs, threeInputs}},
        {"Add",
         [] { return std::unique_ptr<floatOperator>(new Add<float, float, float>("Add3")); },
         {oneByValue, oneByReference, threeInputs}},
        {"GlobalAveragePool",
         [] { return std::unique_ptr<floatOperator>(new GlobalAveragePool<float, float>("pool")); },
         {oneByReference, twoInputs, threeInputs}},
        {"Transpose",
         [] { return std::unique_ptr<floatOperator>(new Transpose<float, float>("T")); },
         {oneByValue, twoInputs, threeInputs}},
        {"MatMul",
         [] { return std::unique_ptr<floatOperator>(new MatMul<float, float, float>("dense")); },
         {oneByValue, oneByReference, twoInputs, threeInputs}},
        {"Softmax",
         [] { return std::unique_ptr<floatOperator>(new Softmax<float, float>("Softmax")); },
         {oneByReference, twoInputs, threeInputs}},
    };
}

class OperatorSlots : public testing::TestWithParam<SlotCase> {};

TEST_P(OperatorSlots, UnsupportedShapesSayNotSupported) {
    std::unique_ptr<floatOperator> op = GetParam().make();
    for (computeSlot slot : GetParam().unsupported) {
        tensor<float> x = makeTensor<float>({2, 2}, {1, -2, 3, -4}, "x");
        tensor<float> y = makeTensor<float>({2, 2}, {1, 1, 1, 1}, "y");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        tensor<float> r = callSlot(*op, slot, x, y);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << slotName(slot);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: operator not supported.\n") << slotName(slot);
        EXPECT_EQ(r.rank(), 0u) << slotName(slot);
        EXPECT_EQ(r.data(), nullptr) << slotName(slot);
        EXPECT_EQ(valuesOf(x), (std::vector<float>{1, -2, 3, -4}));
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, OperatorSlots, testing::ValuesIn(slotCases()),
                         [](const testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.label); });

TEST(OperatorBase, KindCodesHaveTheirNumbers) {
    EXPECT_EQ((Relu<float, float>("").symbol()), 109);
    EXPECT_EQ((Add<float, float, float>("x").symbol()), 4);
    EXPECT_EQ((GlobalAveragePool<float, float>("x").symbol()), 47);
    EXPECT_EQ((Reshape<float, float, long>("x").symbol()), 111);
    EXPECT_EQ((Transpose<float, float>("anything").symbol()), 144);
    EXPECT_EQ((MatMul<float, float, float>("x").symbol()), 69);
    EXPECT_EQ((Softmax<float, float>("x").symbol()), 128);
}

TEST(OperatorBase, NameIsTheConstructorsName) {
    EXPECT_EQ((Relu<float, float>("Relu34").name()), "Relu34");
    EXPECT_EQ((Relu<float, float>("").name()), "");
    EXPECT_EQ((Transpose<float, float>("xception_block14_sepconv2_act_Relu_0_transpose").name()),
              "xception_block14_sepconv2_act_Relu_0_transpose");
    const floatOperator& base = Softmax<float, float>("Softmax");
    EXPECT_EQ(base.name(), "Softmax");
}

// The overriding slots, reached through the base, do the operators' work.
TEST(OperatorBase, OverridesSitInTheirSlots) {
    tensor<float> x = makeTensor<float>({2, 2}, {1, -2, 3, -4}, "x");
    tensor<float> y = makeTensor<float>({2, 2}, {10, 20, 30, 40}, "y");
    Relu<float, float> relu("Relu");
    EXPECT_EQ(valuesOf(callSlot<floatOperator>(relu, oneByReference, x, y)), (std::vector<float>{1, 0, 3, 0}));
    Add<float, float, float> add("Add");
    EXPECT_EQ(valuesOf(callSlot<floatOperator>(add, twoInputs, x, y)), (std::vector<float>{11, 18, 33, 36}));
    Transpose<float, float> transpose("T");
    EXPECT_EQ(valuesOf(callSlot<floatOperator>(transpose, oneByReference, x, y)), (std::vector<float>{1, 3, -2, -4}));
    GlobalAveragePool<float, float> pool("pool");
    tensor<float> cube = makeTensor<float>({1, 2, 2}, {1, 3, 5, 7});
    EXPECT_EQ(valuesOf(callSlot<floatOperator>(pool, oneByValue, cube, y)), (std::vector<float>{2, 6}));
    Softmax<float, float> softmax("Softmax");
    tensor<float> even = makeTensor<float>({1, 2}, {4, 4});
    EXPECT_EQ(valuesOf(callSlot<floatOperator>(softmax, oneByValue, even, y)), (std::vector<float>{0.5f, 0.5f}));
    Reshape<float, float, long> reshape("reshape");
    tensor<long> shape = makeTensor<long>({1}, {-1});
    tensor<float> flat = callSlot<reshapeOperator>(reshape, twoInputs, x, shape);
    EXPECT_EQ(flat.shape(), (std::vector<size_t>{4}));
    EXPECT_EQ(flat.data(), x.data());
}

TEST(OperatorBase, ReshapeUnsupportedShapes) {
    Reshape<float, float, long> reshape("reshape");
    reshapeOperator& base = reshape;
    tensor<float> x = makeTensor<float>({2, 2}, {1, 2, 3, 4});
    tensor<long> s = makeTensor<long>({1}, {4});
    for (computeSlot slot : {oneByValue, oneByReference, threeInputs}) {
        testing::internal::CaptureStderr();
        tensor<float> r = callSlot(base, slot, x, s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: operator not supported.\n") << slotName(slot);
        EXPECT_EQ(r.data(), nullptr);
    }
}

// ---------------------------------------------------------------- attributes

// Every accessor of an operator without attributes declines and touches nothing.
template <typename Base>
void expectEveryAccessorDeclines(Base& op, OPATTR attribute) {
    float f = 1.5f;
    int i = 7;
    std::vector<float> vf = {2.5f};
    std::vector<std::string> vs = {"kept"};
    std::string s = "kept";
    std::vector<int> vi = {3, 4};
    tensor<long> tl = makeTensor<long>({1}, {9});
    tensor<double> td = makeTensor<double>({1}, {9.5});
    EXPECT_FALSE(op.getAttribute(attribute, f));
    EXPECT_FALSE(op.getAttribute(attribute, i));
    EXPECT_FALSE(op.getAttribute(attribute, vf));
    EXPECT_FALSE(op.getAttribute(attribute, vs));
    EXPECT_FALSE(op.getAttribute(attribute, s));
    EXPECT_FALSE(op.getAttribute(attribute, vi));
    EXPECT_FALSE(op.getAttribute(attribute, tl));
    EXPECT_FALSE(op.getAttribute(attribute, td));
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(vf, std::vector<float>{2.5f});
    EXPECT_EQ(vs, std::vector<std::string>{"kept"});
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(vi, (std::vector<int>{3, 4}));
    EXPECT_EQ(valuesOf(tl), std::vector<long>{9});
    EXPECT_EQ(valuesOf(td), std::vector<double>{9.5});
    EXPECT_FALSE(op.setAttribute(attribute, 2.0f));
    EXPECT_FALSE(op.setAttribute(attribute, 2));
    EXPECT_FALSE(op.setAttribute(attribute, std::vector<std::string>{"x"}));
    EXPECT_FALSE(op.setAttribute(attribute, std::vector<float>{1.0f}));
    EXPECT_FALSE(op.setAttribute(attribute, std::string("x")));
    EXPECT_FALSE(op.setAttribute(attribute, std::vector<int>{0}));
    EXPECT_FALSE(op.setAttribute(attribute, tl));
    EXPECT_FALSE(op.setAttribute(attribute, td));
}

// The defaults of both instantiations, on operators that keep them all.
TEST(Attributes, DefaultAccessorsDeclineAndPrintNothing) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Relu<float, float> relu("Relu");
    expectEveryAccessorDeclines<floatOperator>(relu, epsilon);
    Reshape<float, float, long> reshape("reshape");
    expectEveryAccessorDeclines<reshapeOperator>(reshape, perm);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Attributes, TransposeAnswersPermAsIntegerList) {
    Transpose<float, float> transpose("Transpose163");
    EXPECT_TRUE(transpose.setAttribute(perm, std::vector<int>{0, 3, 1, 2}));
    std::vector<int> value;
    EXPECT_TRUE(transpose.getAttribute(perm, value));
    EXPECT_EQ(value, (std::vector<int>{0, 3, 1, 2}));
    // Other types and other identifiers are declined, and change nothing.
    EXPECT_FALSE(transpose.setAttribute(perm, std::vector<float>{1, 0}));
    EXPECT_FALSE(transpose.setAttribute(perm, 1));
    EXPECT_FALSE(transpose.setAttribute(axis, std::vector<int>{1, 0}));
    std::vector<int> other = {5};
    EXPECT_FALSE(transpose.getAttribute(axis, other));
    EXPECT_EQ(other, std::vector<int>{5});
    std::vector<float> asFloats = {9.0f};
    EXPECT_FALSE(transpose.getAttribute(perm, asFloats));
    EXPECT_EQ(asFloats, std::vector<float>{9.0f});
    int asInt = 4;
    EXPECT_FALSE(transpose.getAttribute(perm, asInt));
    EXPECT_EQ(asInt, 4);
    EXPECT_TRUE(transpose.getAttribute(perm, value));
    EXPECT_EQ(value, (std::vector<int>{0, 3, 1, 2}));
    // Through the base, the same answers.
    floatOperator& base = transpose;
    EXPECT_TRUE(base.setAttribute(perm, std::vector<int>{1, 0}));
    EXPECT_TRUE(base.getAttribute(perm, value));
    EXPECT_EQ(value, (std::vector<int>{1, 0}));
}

TEST(Attributes, SoftmaxAnswersAxisAsInteger) {
    Softmax<float, float> softmax("Softmax");
    EXPECT_TRUE(softmax.setAttribute(axis, -1));
    int value = 0;
    EXPECT_TRUE(softmax.getAttribute(axis, value));
    EXPECT_EQ(value, -1);
    // A float is a different value type, even called on the Softmax itself.
    EXPECT_FALSE(softmax.setAttribute(axis, 2.0f));
    float asFloat = 3.5f;
    EXPECT_FALSE(softmax.getAttribute(axis, asFloat));
    EXPECT_EQ(asFloat, 3.5f);
    EXPECT_FALSE(softmax.setAttribute(perm, 3));
    int other = 8;
    EXPECT_FALSE(softmax.getAttribute(perm, other));
    EXPECT_EQ(other, 8);
    std::vector<int> asList = {6};
    EXPECT_FALSE(softmax.getAttribute(axis, asList));
    EXPECT_EQ(asList, std::vector<int>{6});
    EXPECT_TRUE(softmax.getAttribute(axis, value));
    EXPECT_EQ(value, -1);
    // Setters do not validate: any integer is stored.
    floatOperator& base = softmax;
    EXPECT_TRUE(base.setAttribute(axis, 1000));
    EXPECT_TRUE(base.getAttribute(axis, value));
    EXPECT_EQ(value, 1000);
}

}  // namespace

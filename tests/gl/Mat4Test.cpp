/*
 * Checks the matrix conventions and the inverse with its fallback for near-singular input.
 * Products are applied to points or compared with the identity, exactly where the fallback must
 * return it and within a tolerance where rounding comes in.
 */
#include "gl/Mat4.h"

#include <gtest/gtest.h>

namespace {

void expectNear(const Mat4& a, const Mat4& b, float eps = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

} // namespace

TEST(Mat4, FromRowsPutsTranslationInLastColumn)
{
    const Mat4 m = Mat4::fromRows({1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Indexed as (column, row) and stored by columns: column 3, row 0 is element 3 * 4 + 0 = 12.
    EXPECT_EQ(m(3, 0), 0.5f);
    EXPECT_EQ(m.m[12], 0.5f);
    const Vec4 p = m * Vec4{1, 2, 3, 1};
    EXPECT_FLOAT_EQ(p.x, 1.5f);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
}

TEST(Mat4, ProductAppliesRightFactorFirst)
{
    const Mat4 t = Mat4::translation(1, 2, 3);
    const Mat4 s = Mat4::scale(2);
    const Vec4 p = (t * s) * Vec4{1, 1, 1, 1};
    // Scaling first gives 1 * 2 + 1 = 3; translating first would give (1 + 1) * 2 = 4.
    EXPECT_FLOAT_EQ(p.x, 3);
    EXPECT_FLOAT_EQ(p.y, 4);
    EXPECT_FLOAT_EQ(p.z, 5);
}

TEST(Mat4, InvertOrIdentityInvertsRegularMatrices)
{
    Mat4 a = Mat4::fromRows({2, 0, 1, 3, 0, 1, 0, -1, 1, 0, 3, 2, 0, 0, 0, 1});
    expectNear(a * invertOrIdentity(a), Mat4::identity());
    expectNear(invertOrIdentity(a) * a, Mat4::identity());
}

TEST(Mat4, InvertOrIdentityReturnsIdentityForSingularMatrices)
{
    Mat4 zero;
    EXPECT_EQ(invertOrIdentity(zero), Mat4::identity());
    // Two equal rows: determinant exactly 0.
    EXPECT_EQ(invertOrIdentity(Mat4::fromRows({1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 0, 0, 0, 0, 1})), Mat4::identity());
    // Determinant 0.00005 lies inside the (-0.0001, 0.0001) band.
    EXPECT_EQ(invertOrIdentity(Mat4::scale(0.0368f)), Mat4::identity());
    // Just outside it the matrix is inverted.
    const Mat4 small = Mat4::scale(0.05f); // det = 0.000125
    expectNear(invertOrIdentity(small) * small, Mat4::identity(), 1e-4f);
}

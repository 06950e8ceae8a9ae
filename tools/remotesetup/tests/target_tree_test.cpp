// The target tree's check rules on the model alone: clicks, listing, partial checks upward and
// the targets collected.
#include "tools/remotesetup/target_tree.h"

#include <gtest/gtest.h>

namespace vg::remotesetup {
namespace {

using State = CheckState;

class TargetTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.setRoot(u"Microsoft Windows Network");
    m_sales = m_tree.addDomain(u"SALES");
    m_lab = m_tree.addDomain(u"lab");
  }
  // SALES: two selectable computers and one that runs the product.
  void expandSales() {
    ASSERT_EQ(m_tree.click(*m_sales, HitPart::ExpandButton), ClickOutcome::ListDomain);
    m_tree.fillDomain(*m_sales, {{u"beta", false}, {u"alpha", false}, {u"hub", true}});
  }
  TargetNode& computer(TargetNode& domain, std::u16string_view name) {
    for (auto& child : domain.children)
      if (child->name == name) return *child;
    ADD_FAILURE() << "no such computer";
    return domain;
  }

  TargetTree m_tree;
  TargetNode* m_sales = nullptr;
  TargetNode* m_lab = nullptr;
};

TEST_F(TargetTreeTest, NodesAreInsertedSortedWithTheirImagesStatesAndValues) {
  expandSales();
  const TargetNode& root = *m_tree.root();
  EXPECT_EQ(root.state, State::Unchecked);
  EXPECT_EQ(m_tree.lastClicked(), m_sales);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0]->name, u"lab");  // case-blind order
  EXPECT_EQ(m_lab->itemValue, kItemNotListed);
  EXPECT_EQ(m_sales->itemValue, kItemListed);
  ASSERT_EQ(m_sales->children.size(), 3u);
  EXPECT_EQ(m_sales->children[0]->name, u"alpha");
  const TargetNode& hub = computer(*m_sales, u"hub");
  EXPECT_EQ(hub.state, State::Greyed);
  EXPECT_EQ(hub.image, kImageProductComputer);
  EXPECT_EQ(computer(*m_sales, u"beta").image, kImageComputer);
  // A second expansion does not list again.
  EXPECT_EQ(m_tree.click(*m_sales, HitPart::ExpandButton), ClickOutcome::Nothing);
}

TEST_F(TargetTreeTest, ClicksFollowTheCheckRules) {
  expandSales();
  struct Click {
    const char16_t* domain;
    const char16_t* computer;  // null: the domain itself
    HitPart part;
    ClickOutcome outcome;
    State alpha, beta, hub, sales, root;
  };
  const Click clicks[] = {
      // Checking the domain checks its two selectable computers; the root is partly checked.
      {u"SALES", nullptr, HitPart::Label, ClickOutcome::StateChanged, State::Checked,
       State::Checked, State::Greyed, State::Checked, State::Partial},
      // Unchecking one computer: domain and root partly checked.
      {u"SALES", u"beta", HitPart::StateIcon, ClickOutcome::StateChanged, State::Checked,
       State::Unchecked, State::Greyed, State::Partial, State::Partial},
      // A greyed node does not change.
      {u"SALES", u"hub", HitPart::Icon, ClickOutcome::Nothing, State::Checked, State::Unchecked,
       State::Greyed, State::Partial, State::Partial},
      // A click elsewhere on the row does nothing.
      {u"SALES", u"alpha", HitPart::Elsewhere, ClickOutcome::Nothing, State::Checked,
       State::Unchecked, State::Greyed, State::Partial, State::Partial},
      // A partly checked domain becomes checked.
      {u"SALES", nullptr, HitPart::Icon, ClickOutcome::StateChanged, State::Checked,
       State::Checked, State::Greyed, State::Checked, State::Partial},
      // The unlisted domain checked too: all the root's children are checked.
      {u"lab", nullptr, HitPart::Label, ClickOutcome::StateChanged, State::Checked,
       State::Checked, State::Greyed, State::Checked, State::Checked},
      // The root unchecked: everything below that is not greyed follows.
      {nullptr, nullptr, HitPart::Label, ClickOutcome::StateChanged, State::Unchecked,
       State::Unchecked, State::Greyed, State::Unchecked, State::Unchecked},
  };
  for (const Click& click : clicks) {
    TargetNode* node = m_tree.root();
    if (click.domain != nullptr) node = m_tree.findDomain(click.domain);
    if (click.computer != nullptr) node = &computer(*node, click.computer);
    EXPECT_EQ(m_tree.click(*node, click.part), click.outcome);
    EXPECT_EQ(computer(*m_sales, u"alpha").state, click.alpha);
    EXPECT_EQ(computer(*m_sales, u"beta").state, click.beta);
    EXPECT_EQ(computer(*m_sales, u"hub").state, click.hub);
    EXPECT_EQ(m_sales->state, click.sales);
    EXPECT_EQ(m_tree.root()->state, click.root);
  }
}

TEST_F(TargetTreeTest, ANeverExpandedDomainChecksOnlyItselfAndIsListedWhenCollected) {
  ASSERT_EQ(m_tree.click(*m_lab, HitPart::Label), ClickOutcome::StateChanged);
  EXPECT_TRUE(m_lab->children.empty());
  EXPECT_EQ(m_lab->state, State::Checked);
  EXPECT_EQ(m_tree.unlistedCheckedDomains(), std::vector<std::u16string>{u"lab"});
  std::vector<std::u16string> listed;
  const auto targets = m_tree.collectTargets([&](const std::u16string& domain) {
    listed.push_back(domain);
    return std::vector<DomainComputer>{{u"w2", false}, {u"running", true}, {u"w1", false}};
  });
  EXPECT_EQ(listed, std::vector<std::u16string>{u"lab"});
  EXPECT_EQ(targets, (std::vector<std::u16string>{u"w1", u"w2"}));
  // Inserted: the others checked, the product's greyed; listed once.
  EXPECT_EQ(m_lab->itemValue, kItemListed);
  EXPECT_EQ(computer(*m_lab, u"w1").state, State::Checked);
  EXPECT_EQ(computer(*m_lab, u"running").state, State::Greyed);
  EXPECT_TRUE(m_tree.unlistedCheckedDomains().empty());
}

TEST_F(TargetTreeTest, PartlyCheckedDomainsYieldTheirCheckedComputersCheckedOnesAll) {
  expandSales();
  ASSERT_EQ(m_tree.click(computer(*m_sales, u"beta"), HitPart::Label), ClickOutcome::StateChanged);
  EXPECT_EQ(m_sales->state, State::Partial);
  EXPECT_EQ(m_tree.collectTargets({}), std::vector<std::u16string>{u"beta"});
  ASSERT_EQ(m_tree.click(computer(*m_sales, u"alpha"), HitPart::Label), ClickOutcome::StateChanged);
  EXPECT_EQ(m_sales->state, State::Checked);
  EXPECT_EQ(m_tree.collectTargets({}), (std::vector<std::u16string>{u"alpha", u"beta"}));
  // Nothing checked: no targets; no root: none either.
  ASSERT_EQ(m_tree.click(*m_tree.root(), HitPart::Label), ClickOutcome::StateChanged);
  ASSERT_EQ(m_tree.click(*m_tree.root(), HitPart::Label), ClickOutcome::StateChanged);
  EXPECT_TRUE(m_tree.collectTargets({}).empty());
  EXPECT_TRUE(TargetTree().collectTargets({}).empty());
}

TEST_F(TargetTreeTest, ComputersOfACheckedDomainAreInsertedChecked) {
  ASSERT_EQ(m_tree.click(*m_sales, HitPart::Label), ClickOutcome::StateChanged);
  expandSales();
  EXPECT_EQ(computer(*m_sales, u"alpha").state, State::Checked);
  EXPECT_EQ(computer(*m_sales, u"hub").state, State::Greyed);
}

}  // namespace
}  // namespace vg::remotesetup

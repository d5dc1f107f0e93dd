#pragma once

// Colouring: the final cloud's points coloured from the panoramas, chunk by
// chunk, computed by one node graph over the project folder.

#include "ProcessFrame.hpp"

namespace Ardan {

class PointCloudColorProcess {
public:
	struct Private {
		class Implement;
	};
};

class PointCloudColorProcess::Private::Implement final : public ProcessImplement<Implement> {
public:
	struct VAR_mWorkingPath;
	struct CON_mSplitDataJson;
	struct CON_mEnableProcess;
	struct CON_mSettingXml;

	static constexpr Kelo::Plain<char> BANNER = "PointCloudColorProcess:";
	static constexpr Kelo::Plain<char> SKIP_TEXT = "";
	static const Kelo::Plain<char> BUILD_DATE;
	static const Kelo::Plain<char> BUILD_TIME;
	static constexpr bool ASKS_WORKING_PATH = true;

	void request_actions ();
};

struct PointCloudColorProcess::Private::Implement::VAR_mWorkingPath : WorkingPathNode {
	using WorkingPathNode::WorkingPathNode;
};

struct PointCloudColorProcess::Private::Implement::CON_mSplitDataJson : SplitDataNode<VAR_mWorkingPath> {
	explicit CON_mSplitDataJson (Kelo::SyntaxTree &tree)
		: SplitDataNode (tree, "PointCloudColorProcess"_u8) {}
};

struct PointCloudColorProcess::Private::Implement::CON_mEnableProcess : EnableProcessNode<CON_mSplitDataJson> {
	using EnableProcessNode::EnableProcessNode;
};

struct PointCloudColorProcess::Private::Implement::CON_mSettingXml : SettingXmlNode<VAR_mWorkingPath> {
	explicit CON_mSettingXml (Kelo::SyntaxTree &tree)
		: SettingXmlNode (tree, "PointCloudColorProcess"_u8) {}
};

} // namespace Ardan

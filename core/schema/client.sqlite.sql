-- Metadata of the client on SQLite: modules, functions, classes, menus, nodes, SQL texts,
-- privileges, workplaces, icons and the per-user settings mirror.
-- Every statement is safe to run again on an existing database. Ids that the client binds as
-- texts (nodes, menus and the function ids menu ids are made of, classes, objects) are texts;
-- roles, workplaces and modules are integers.
CREATE TABLE IF NOT EXISTS qav_modules (
  mdl_id   INTEGER PRIMARY KEY,
  mdl_name VARCHAR(255)
);

CREATE TABLE IF NOT EXISTS qav_functions (
  func_id        INTEGER PRIMARY KEY,
  mdl_id         INTEGER,
  func_call_name VARCHAR(255)
);

CREATE TABLE IF NOT EXISTS qav_body_functions (
  func_id        INTEGER PRIMARY KEY,
  func_call_name VARCHAR(255),
  func_body      BLOB
);

CREATE TABLE IF NOT EXISTS qav_PCode_functions (
  func_id   INTEGER PRIMARY KEY,
  func_body BLOB
);

CREATE TABLE IF NOT EXISTS qav_classes (
  class_id   VARCHAR(100) PRIMARY KEY,
  class_name VARCHAR(255)
);

CREATE TABLE IF NOT EXISTS qav_class_functions (
  cfunc_id       VARCHAR(100) PRIMARY KEY,
  class_id       VARCHAR(100),
  cfunc_type_id  VARCHAR(100),
  func_id        INTEGER,
  func_name      VARCHAR(255),
  func_order     INTEGER,
  is_visible     VARCHAR(1),
  ntfunc_type_id VARCHAR(50),
  nfunc_type_id  VARCHAR(50),
  icon_id        VARCHAR(100),
  menu           VARCHAR(255)
);

CREATE TABLE IF NOT EXISTS qav_nodes (
  node_id            VARCHAR(100) PRIMARY KEY,
  node_name          VARCHAR(255),
  is_self_referenced VARCHAR(1),
  is_access_free     VARCHAR(1),
  icon_id            VARCHAR(100)
);

CREATE TABLE IF NOT EXISTS qav_nodes_hierarchy (
  hrnode_id  VARCHAR(100) PRIMARY KEY,
  node_id    VARCHAR(100),
  parent_id  VARCHAR(100),
  node_order INTEGER
);

CREATE TABLE IF NOT EXISTS qav_node_functions (
  nfunc_id       VARCHAR(100) PRIMARY KEY,
  node_id        VARCHAR(100),
  func_id        INTEGER,
  nfunc_type_id  VARCHAR(50),
  func_name      VARCHAR(255),
  func_order     INTEGER,
  is_visible     VARCHAR(1),
  ntfunc_type_id VARCHAR(50),
  icon_id        VARCHAR(100),
  menu           VARCHAR(255)
);

CREATE TABLE IF NOT EXISTS qav_sqls (
  sql_id   INTEGER PRIMARY KEY,
  sql_type VARCHAR(20),
  params   TEXT,
  sql_text TEXT
);

CREATE TABLE IF NOT EXISTS qav_sql_refs (
  sql_ref_id INTEGER PRIMARY KEY,
  sql_id     INTEGER,
  node_id    VARCHAR(100),
  nfunc_id   VARCHAR(100),
  cfunc_id   VARCHAR(100),
  func_id    INTEGER
);

CREATE TABLE IF NOT EXISTS qav_privilege_objects (
  role_id      INTEGER,
  privilege_id VARCHAR(20),
  type_id      VARCHAR(20),
  item_id      VARCHAR(100)
);

CREATE TABLE IF NOT EXISTS qav_tfunctions (
  tfunc_id  INTEGER PRIMARY KEY,
  tgroup_id VARCHAR(100),
  menu_id   VARCHAR(100),
  object_id VARCHAR(100)
);

CREATE TABLE IF NOT EXISTS qav_tfunctions_arms (
  tfunc_id INTEGER,
  arm_id   INTEGER
);

-- Workplaces: the body is module 0, the parameters a parameter text of name=value items.
CREATE TABLE IF NOT EXISTS qav_arms (
  arm_id     INTEGER PRIMARY KEY,
  arm_name   VARCHAR(255),
  arm_body   TEXT,
  arm_params TEXT
);

CREATE VIEW IF NOT EXISTS V_ARMS AS
  SELECT arm_id AS ARM_ID, arm_name AS ARM_NAME, arm_body AS ARM_BODY, arm_params AS ARM_PARAMS FROM qav_arms;

CREATE TABLE IF NOT EXISTS qav_bitmaps (
  bmp_name   VARCHAR(100),
  bmp_size   INTEGER,
  bmp_type   INTEGER,
  bmp_status INTEGER,
  bmp_data   BLOB
);
CREATE INDEX IF NOT EXISTS qav_bitmaps_name ON qav_bitmaps (bmp_name, bmp_size);

CREATE TABLE IF NOT EXISTS qav_register (
  arm_id  INTEGER,
  user_id VARCHAR(50),
  keys    BLOB
);

CREATE TABLE IF NOT EXISTS qav_user_options (
  arm_id  INTEGER,
  user_id VARCHAR(50),
  keys    BLOB
);

-- The side bar: panels of links per workplace, and each user's default link.
CREATE TABLE IF NOT EXISTS qav_panels (
  panel_id   INTEGER PRIMARY KEY,
  panel_name VARCHAR(100)
);

CREATE TABLE IF NOT EXISTS qav_links (
  link_id   INTEGER PRIMARY KEY,
  link_name VARCHAR(100),
  link_str  VARCHAR(1000)
);

CREATE TABLE IF NOT EXISTS qav_panels_arms (
  panel_id INTEGER,
  arm_id   INTEGER
);

CREATE TABLE IF NOT EXISTS qav_panels_links (
  panel_id INTEGER,
  link_id  INTEGER
);

CREATE TABLE IF NOT EXISTS qav_links_default (
  link_id INTEGER,
  user_id VARCHAR(50),
  arm_id  INTEGER
);

-- Stored reports: the list the report dialog shows and the definitions. A new report row
-- gets its body row at once (rep_body_id = report_id), so that it loads and saves.
CREATE TABLE IF NOT EXISTS qav_reports (
  report_id    INTEGER PRIMARY KEY,
  report_name  VARCHAR(255),
  Report_descr VARCHAR(1000),
  rep_body_id  INTEGER
);

CREATE TABLE IF NOT EXISTS qav_report_bodies (
  rep_body_id INTEGER PRIMARY KEY,
  report_id   INTEGER,
  report_body BLOB
);

CREATE TRIGGER IF NOT EXISTS qav_reports_body AFTER INSERT ON qav_reports
BEGIN
  UPDATE qav_reports SET rep_body_id = NEW.report_id WHERE report_id = NEW.report_id AND rep_body_id IS NULL;
  INSERT INTO qav_report_bodies (rep_body_id, report_id)
    SELECT NEW.report_id, NEW.report_id
    WHERE NOT EXISTS (SELECT 1 FROM qav_report_bodies WHERE rep_body_id = NEW.report_id);
END;

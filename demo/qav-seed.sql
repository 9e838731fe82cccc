-- Client metadata of the demo: one workplace class tree with a customer node, its functions
-- and their SQL texts for the database type ORACLE. Module texts, icons and the workplace
-- body and parameters are loaded from demo/modules and demo/icons by demo/build-demo.py.
INSERT INTO qav_modules (mdl_id, mdl_name) VALUES (1, 'Customers');

INSERT INTO qav_functions (func_id, mdl_id, func_call_name) VALUES (1, 1, 'CUSTOMERS');

INSERT INTO qav_arms (arm_id, arm_name) VALUES (1, 'Operator'), (2, 'Supervisor'), (3, 'Designer');

INSERT INTO qav_nodes (node_id, node_name, is_self_referenced, is_access_free, icon_id) VALUES
  ('ROOT', 'Workplace', 'N', 'Y', 'folder'),
  ('CUSTOMERS', 'Customers', 'N', 'Y', 'folder'),
  ('CALLS', 'Calls', 'N', 'Y', 'phone');

INSERT INTO qav_nodes_hierarchy (hrnode_id, node_id, parent_id, node_order) VALUES
  ('H1', 'CUSTOMERS', 'ROOT', 1),
  ('H2', 'CALLS', 'ROOT', 2);

INSERT INTO qav_sqls (sql_id, sql_type, params, sql_text) VALUES
  (1, 'ORACLE', '', 'select 1 from dual'),
  (2, 'ORACLE', '', 'select 2 from dual'),
  (3, 'ORACLE', '', ''),
  (4, 'ORACLE', '', '');

INSERT INTO qav_sql_refs (sql_ref_id, sql_id, node_id, nfunc_id, cfunc_id, func_id) VALUES
  (1, 1, 'CUSTOMERS', NULL, NULL, NULL),
  (2, 2, 'CALLS', NULL, NULL, NULL),
  (3, 3, NULL, '1', NULL, NULL),
  (4, 4, NULL, NULL, NULL, 1);

INSERT INTO qav_node_functions (nfunc_id, node_id, func_id, nfunc_type_id, func_name, func_order, is_visible,
                                ntfunc_type_id, icon_id, menu) VALUES
  ('1', 'CUSTOMERS', 1, 'DEFAULT', 'Open customers', 1, 'Y', 'NODE_OR_TREE', 'folder', 'Open');

-- Denied to nobody: role 1 sees every node.
INSERT INTO qav_privilege_objects (role_id, privilege_id, type_id, item_id) VALUES (2, 'DENIED', 'NODE', 'H2');

-- The class module DEMO.CONTROLS (module 2), opened by the workplace body in a tab.
INSERT INTO qav_functions (func_id, mdl_id, func_call_name) VALUES (2, 1, 'DEMO_CONTROLS');

INSERT INTO qav_class_functions (cfunc_id, class_id, cfunc_type_id, func_id, func_name, func_order, is_visible) VALUES
  ('1', 'DEMO', 'CONTROLS', 2, 'Controls', 1, 'Y');

INSERT INTO qav_sqls (sql_id, sql_type, params, sql_text) VALUES
  (5, 'ORACLE', '', ''),
  (6, 'ORACLE', '', '');

INSERT INTO qav_sql_refs (sql_ref_id, sql_id, node_id, nfunc_id, cfunc_id, func_id) VALUES
  (5, 5, NULL, NULL, '1', NULL),
  (6, 6, NULL, NULL, NULL, 2);

-- The class function is denied to role 2 on the operator's workplace.
INSERT INTO qav_tfunctions (tfunc_id, tgroup_id, menu_id, object_id) VALUES (1, 'DEMO_GROUP', 'C1', 'NULL');
INSERT INTO qav_tfunctions_arms (tfunc_id, arm_id) VALUES (1, 1);
INSERT INTO qav_privilege_objects (role_id, privilege_id, type_id, item_id) VALUES (2, 'DENIED', 'FUNC', 'DEMO_GROUP');

-- The class module DEMO.DATASETS (module 30): a query and a memory table, edited, saved to a
-- text file and loaded back, their handlers writing to the form's log.
INSERT INTO qav_functions (func_id, mdl_id, func_call_name) VALUES (30, 1, 'DEMO_DATASETS');

INSERT INTO qav_class_functions (cfunc_id, class_id, cfunc_type_id, func_id, func_name, func_order, is_visible) VALUES
  ('30', 'DEMO', 'DATASETS', 30, 'Datasets', 2, 'Y');

INSERT INTO qav_sqls (sql_id, sql_type, params, sql_text) VALUES
  (30, 'ORACLE', '', ''),
  (31, 'ORACLE', '', '');

INSERT INTO qav_sql_refs (sql_ref_id, sql_id, node_id, nfunc_id, cfunc_id, func_id) VALUES
  (30, 30, NULL, NULL, '30', NULL),
  (31, 31, NULL, NULL, NULL, 30);

-- The operator's side bar: two panels of links to tree nodes; IVANOV (user 2) starts on the customers.
INSERT INTO qav_panels (panel_id, panel_name) VALUES (1, 'Клиенты'), (2, 'Связь');
INSERT INTO qav_panels_arms (panel_id, arm_id) VALUES (1, 1), (2, 1);
INSERT INTO qav_links (link_id, link_name, link_str) VALUES
  (1, 'Все клиенты', 'folder CUSTOMERS+ROOT'),
  (2, 'Звонки', '!open phone CALLS+ROOT'),
  (3, 'Почта', 'mail ROOT');
INSERT INTO qav_panels_links (panel_id, link_id) VALUES (1, 1), (2, 2), (2, 3);
INSERT INTO qav_links_default (link_id, user_id, arm_id) VALUES (1, '2', 1);

-- A stored report over the users and groups, shown by DEMO.CONTROLS (its "Дополнительно"
-- page): the dialog's list row, whose body row the schema adds, and the definition.
INSERT INTO qav_reports (report_id, report_name, Report_descr) VALUES (1, 'Пользователи', 'Пользователи и группы по типам');
UPDATE qav_report_bodies SET report_body = '<report title="Пользователи и группы">
  <page width="794" height="1123" margins="38,38,38,38">
    <band kind="ReportTitle" height="44">
      <memo name="Title" width="718" height="36" size="16" style="bold" align="center">Пользователи и группы</memo>
    </band>
    <band kind="PageHeader" height="24">
      <memo name="HName" left="0" width="200" height="22" fill="#d8e4f0" frame="1" style="bold">Имя</memo>
      <memo name="HDescr" left="200" width="518" height="22" fill="#d8e4f0" frame="1" style="bold">Описание</memo>
    </band>
    <band kind="GroupHeader" height="24" condition="_Users.&quot;TYPE_ID&quot;">
      <memo name="Kind" left="0" width="718" height="22" style="bold,italic" valign="bottom">Тип: [_Users."TYPE_ID"]</memo>
    </band>
    <band kind="MasterData" height="20" dataset="_Users">
      <memo name="Name" left="0" width="200" height="20" frame="1">[LINE#]. [_Users."NAME"]</memo>
      <memo name="Descr" left="200" width="518" height="20" frame="1" stretch="1">[_Users."DESCR"]</memo>
    </band>
    <band kind="MasterFooter" height="30">
      <memo name="Total" left="0" top="6" width="718" height="22" style="bold">Всего записей: [COUNT()] ([exSumPropis(COUNT())])</memo>
    </band>
    <band kind="PageFooter" height="20">
      <memo name="Page" left="0" width="718" height="18" align="right" size="8">Страница [PAGE#]</memo>
    </band>
  </page>
</report>' WHERE rep_body_id = 1;

-- Demo accounts, workplaces and connections of the communication service.
-- Passwords are stored scrambled under themselves, as the service compares them:
--   ADMIN admin, IVANOV ivanov1, PETROV petrov1, SIDOROVA sidorova1, CLIENT1 client1,
--   DESIGNER design, the service accounts MAIL, SCHEDULE, FAX and WEB service.
INSERT INTO CONNECTIONS (VIRT_CONNECT, USER_NAME, PASSWORD, HOST_STRING, DATABASE_TYPE) VALUES
  (1, 'qav', '', 'Provider=SQLite;Data Source=.\qav-demo.sqlite', 'ORACLE');

INSERT INTO ARMS (ARM_ID, ARM_NAME, APP_NAME, ARM_DESCR, VIRT_CONNECT) VALUES
  (1, 'Operator', 'qav', 'Call-centre operator', 1),
  (2, 'Supervisor', 'qav', 'Supervisor of the operators', 1),
  (3, 'Designer', 'qav', 'Design of screens and modules', 1);

INSERT INTO GROUPS_USERS (GRUS_ID, NAME, PASSWORD, TYPE_ID, DESCR) VALUES
  (1, 'ADMIN', 'dlAED', 'ADMIN', 'Administrator'),
  (2, 'IVANOV', 'EedDGex', 'EMPLOYEE', 'Ivan Ivanov, operator'),
  (3, 'PETROV', 'JxNXGex', 'EMPLOYEE', 'Pyotr Petrov, operator'),
  (4, 'SIDOROVA', 'VElGXGedx', 'GROUPADMIN', 'Anna Sidorova, supervisor'),
  (5, 'CLIENT1', 'jOExDNx', 'CUSTOMER', 'Customer desk'),
  (6, 'DESIGNER', 'lxVEnD', 'DESIGNER', 'Screen designer'),
  (7, 'OPERATORS', '', 'GROUP', 'Operators'),
  (10, 'MAIL', 'VxXeEjx', 'SERVICE', 'Mail provider'),
  (11, 'SCHEDULE', 'VxXeEjx', 'SERVICE', 'Reminder provider'),
  (12, 'FAX', 'VxXeEjx', 'SERVICE', 'Fax provider'),
  (13, 'WEB', 'VxXeEjx', 'SERVICE', 'Web gateway');

INSERT INTO CROSS_GROUPS_USERS (GROUP_ID, USER_ID) VALUES (7, 2), (7, 3), (7, 4);

-- Who may use which workplace; the service accounts' workplaces take their kind of message.
INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES
  (2, 1),
  (1, 2), (1, 3), (1, 4), (2, 4), (1, 5), (3, 6),
  (1, 10), (2, 10), (1, 11), (2, 11), (1, 12), (1, 13);

-- A few messages waiting in the interchange table (announced with EVENT <id>).
INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON,
                               TO_DEVICE, EVENT_DATE, SUBJECT, DATA, SERVICE) VALUES
  (1, 'MAIL', 'IN', 'Customer', 'customer@example.com', 'IVANOV', 'ivanov@example.com',
   '2026-01-15 09:30:00', 'Order 1001', 'Please confirm the order.', ''),
  (2, 'SCHEDULE', 'IN', 'HUBRIX', '', '', '', '2026-01-15 10:00:00', 'Call the customer back', NULL, ''),
  (3, 'FAX', 'IN', 'Supplier', '+7 495 000-00-00', '', '', '2026-01-15 11:00:00', 'Price list', NULL, '');
